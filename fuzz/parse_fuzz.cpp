// libFuzzer target: the parser every stranger's frame goes through first.
// Built by fuzz/run.sh with clang; not part of the normal build.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "services/net/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view frame(reinterpret_cast<const char*>(data), size);
  auto r = qv::net::proto::ParseClientMessage(frame);
  // Either a message or an error with its text, never both, never neither.
  if (r.message.has_value() == !r.error.empty()) __builtin_trap();
  if (r.message) {
    // Whatever was accepted must serialise back without throwing.
    (void)qv::net::proto::Dump(qv::net::proto::ToJson(r.message->args));
    (void)qv::net::proto::Dump(qv::net::proto::ToJson(r.message->props));
  }
  return 0;
}
