#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qv::net::proto {

// A request to one of the server's services (the games or the social one), its op starting
// with PREFIX ("games."). NotOurs: leave the frame to the rest of the server. Whether a frame
// is ours is decided by its parsed op, however it is spaced; rid is filled in whenever it can
// be read, also for a request that is refused, so the client hears about its own request.
struct ServiceRequest {
  enum class Verdict { NotOurs, TooLarge, TooDeep, BadRid, Ok } verdict = Verdict::NotOurs;
  std::string op;
  std::int64_t rid = 0;
  nlohmann::json body;
};
ServiceRequest ReadServiceRequest(std::string_view frame, std::string_view prefix, std::size_t maxBytes);

}  // namespace qv::net::proto
