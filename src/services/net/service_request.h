#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qv::net::proto {

// A request to one of the server's services (the games or the social one), its op starting
// with PREFIX ("games."). NotOurs: leave the frame to the rest of the server.
struct ServiceRequest {
  enum class Verdict { NotOurs, TooLarge, BadRid, Ok } verdict = Verdict::NotOurs;
  std::string op;
  std::int64_t rid = 0;
  nlohmann::json body;
};
ServiceRequest ReadServiceRequest(std::string_view frame, std::string_view prefix, std::size_t maxBytes);

}  // namespace qv::net::proto
