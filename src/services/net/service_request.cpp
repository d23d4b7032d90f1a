#include "services/net/service_request.h"

#include "services/net/protocol.h"

namespace qv::net::proto {

using nlohmann::json;

namespace {

// The top level only: op and rid of a request too large or too deep to be read whole.
// Nested containers are skipped as they are met, so depth costs no memory here.
json TopLevelScalars(std::string_view frame) {
  auto keep = [](int depth, json::parse_event_t ev, json&) {
    return !(depth > 0 && (ev == json::parse_event_t::object_start || ev == json::parse_event_t::array_start));
  };
  return json::parse(frame, keep, false);
}

std::int64_t RidOf(const json& body) {
  auto rid = body.find("rid");
  if (rid == body.end() || !rid->is_number_integer() || rid->get<std::int64_t>() < 1) return 0;
  return rid->get<std::int64_t>();
}

}  // namespace

ServiceRequest ReadServiceRequest(std::string_view frame, std::string_view prefix, std::size_t maxBytes) {
  ServiceRequest r;
  const bool tooLarge = frame.size() > maxBytes;
  const bool tooDeep = !DepthWithin(frame, kMaxJsonDepth);
  json body = tooLarge || tooDeep ? TopLevelScalars(frame) : json::parse(frame, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return r;
  auto op = body.find("op");
  if (op == body.end() || !op->is_string() || op->get<std::string>().rfind(prefix, 0) != 0) return r;
  r.op = op->get<std::string>();
  r.rid = RidOf(body);
  if (tooLarge) r.verdict = ServiceRequest::Verdict::TooLarge;
  else if (tooDeep) r.verdict = ServiceRequest::Verdict::TooDeep;
  else if (r.rid == 0) r.verdict = ServiceRequest::Verdict::BadRid;
  else {
    r.body = std::move(body);
    r.verdict = ServiceRequest::Verdict::Ok;
  }
  return r;
}

}  // namespace qv::net::proto
