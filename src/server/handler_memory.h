#pragma once
// Memory for the completion handlers of the I/O threads.
//
// Asio keeps one spare block a thread for handler memory. Under load thousands of operations
// wait in a loop's queue at once, so almost every one went to malloc, and a socket write's
// block is over 1 KiB: each such request made glibc sweep its fast bins first. The cost of a
// message grew with the depth of the queue, so the server got dearer just as it saturated.
// Here each I/O thread keeps freed blocks by size and hands them out again.
#include <cstddef>
#include <type_traits>
#include <utility>

namespace qv::server {

struct HandlerMemory {
  static void* Allocate(std::size_t bytes);
  static void Free(void* p, std::size_t bytes) noexcept;
  // Gives the calling thread's spare blocks back, so that a departed crowd's memory can be.
  static void Release() noexcept;
};

template <class T>
struct HandlerAllocator {
  using value_type = T;
  HandlerAllocator() noexcept = default;
  template <class U>
  HandlerAllocator(const HandlerAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(HandlerMemory::Allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { HandlerMemory::Free(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const HandlerAllocator<U>&) const noexcept { return true; }
  template <class U>
  bool operator!=(const HandlerAllocator<U>&) const noexcept { return false; }
};

// A handler whose operations (and those of the composed operations around it) take their
// memory from HandlerMemory.
template <class Handler>
class Pooled {
 public:
  using allocator_type = HandlerAllocator<void>;
  explicit Pooled(Handler h) : h_(std::move(h)) {}
  allocator_type get_allocator() const noexcept { return {}; }
  template <class... Args>
  void operator()(Args&&... args) {
    h_(std::forward<Args>(args)...);
  }

 private:
  Handler h_;
};

template <class Handler>
Pooled<std::decay_t<Handler>> Pool(Handler&& h) {
  return Pooled<std::decay_t<Handler>>(std::forward<Handler>(h));
}

}  // namespace qv::server
