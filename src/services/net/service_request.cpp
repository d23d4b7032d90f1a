#include "services/net/service_request.h"

#include "services/net/protocol.h"

namespace qv::net::proto {

using nlohmann::json;

ServiceRequest ReadServiceRequest(std::string_view frame, std::string_view prefix, std::size_t maxBytes) {
  ServiceRequest r;
  if (frame.size() > maxBytes) {
    // Too large to be a request the game sends: refused without parsing.
    if (frame.find("\"op\":\"" + std::string(prefix)) != std::string_view::npos) r.verdict = ServiceRequest::Verdict::TooLarge;
    return r;
  }
  if (!DepthWithin(frame, kMaxJsonDepth)) return r;
  json body = json::parse(frame, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return r;
  auto op = body.find("op");
  if (op == body.end() || !op->is_string() || op->get<std::string>().rfind(prefix, 0) != 0) return r;
  r.op = op->get<std::string>();
  auto rid = body.find("rid");
  if (rid == body.end() || !rid->is_number_integer() || rid->get<std::int64_t>() < 1) {
    r.verdict = ServiceRequest::Verdict::BadRid;
    return r;
  }
  r.rid = rid->get<std::int64_t>();
  r.body = std::move(body);
  r.verdict = ServiceRequest::Verdict::Ok;
  return r;
}

}  // namespace qv::net::proto
