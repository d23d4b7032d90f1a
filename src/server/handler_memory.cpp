#include "server/handler_memory.h"

#include <new>

namespace qv::server {

namespace {

constexpr std::size_t kGrain = 64;
constexpr std::size_t kClasses = 32;             // blocks up to 2 KiB are kept
constexpr std::size_t kKeepBytes = 16u << 20;    // a thread keeps at most this much spare

// Trivially destructible, so that it stays usable while the thread's other objects (an
// io_context among them) are destroyed after the reaper has run.
struct FreeLists {
  void* head[kClasses];
  std::size_t kept;
  bool gone;
};
thread_local FreeLists lists{};

void Empty() noexcept {
  for (auto& h : lists.head)
    while (h) {
      void* next = *static_cast<void**>(h);
      ::operator delete(h);
      h = next;
    }
  lists.kept = 0;
}

struct Reaper {
  ~Reaper() {
    lists.gone = true;
    Empty();
  }
};
thread_local Reaper reaper;

std::size_t ClassOf(std::size_t bytes) { return (bytes + kGrain - 1) / kGrain; }

}  // namespace

void* HandlerMemory::Allocate(std::size_t bytes) {
  const std::size_t c = ClassOf(bytes);
  if (c == 0 || c > kClasses) return ::operator new(bytes);
  if (void*& h = lists.head[c - 1]) {
    void* p = h;
    h = *static_cast<void**>(p);
    lists.kept -= c * kGrain;
    return p;
  }
  return ::operator new(c * kGrain);
}

void HandlerMemory::Free(void* p, std::size_t bytes) noexcept {
  const std::size_t c = ClassOf(bytes);
  if (c == 0 || c > kClasses || lists.gone || lists.kept + c * kGrain > kKeepBytes) return ::operator delete(p);
  (void)&reaper;  // the lists are emptied when the thread ends
  *static_cast<void**>(p) = lists.head[c - 1];
  lists.head[c - 1] = p;
  lists.kept += c * kGrain;
}

void HandlerMemory::Release() noexcept { Empty(); }

}  // namespace qv::server
