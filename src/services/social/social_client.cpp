#include "services/social/social_client.h"

#include "engine/log.h"
#include "services/net/protocol.h"

namespace qv::social {

using nlohmann::json;

SocialClient::~SocialClient() { transport_.reset(); }

void SocialClient::Connect() {
  std::weak_ptr<Inbox> inbox = inbox_;
  auto sink = [inbox](net::TransportEvent ev) {
    if (auto in = inbox.lock()) {
      std::lock_guard lock(in->mu);
      in->events.push_back(std::move(ev));
    }
  };
  transport_ = factory_ ? factory_(settings_, sink) : net::MakeWebSocketTransport(settings_, sink);
  open_ = false;
}

void SocialClient::Send(json request, Reply reply) {
  std::int64_t rid = nextRid_++;
  request["rid"] = rid;
  pending_.emplace(rid, std::move(reply));
  std::string frame = net::proto::Dump(request);
  if (!transport_) Connect();
  if (open_) transport_->Send(std::move(frame));
  else unsent_.push_back(std::move(frame));
}

void SocialClient::FailAll(const std::string& why) {
  auto pending = std::move(pending_);
  pending_.clear();
  unsent_.clear();
  for (auto& [rid, reply] : pending) reply(false, json{{"code", 0}, {"error", why}});
}

void SocialClient::Deliver(const json& j) {
  // The games sign-in a social login rides on is answered as a games.reply; the room server's
  // own frames on a shared connection are not ours.
  if (!j.is_object() || (j.value("op", "") != "social.reply" && j.value("op", "") != "games.reply") ||
      !j.contains("rid") || !j["rid"].is_number_integer())
    return;
  auto it = pending_.find(j["rid"].get<std::int64_t>());
  if (it == pending_.end()) return;
  auto reply = std::move(it->second);
  pending_.erase(it);
  reply(j.value("ok", false), j);
}

void SocialClient::Poll() {
  std::deque<net::TransportEvent> events;
  {
    std::lock_guard lock(inbox_->mu);
    events.swap(inbox_->events);
  }
  for (auto& ev : events) {
    switch (ev.kind) {
      case net::TransportEvent::Kind::Open:
        open_ = true;
        for (auto& f : unsent_) transport_->Send(std::move(f));
        unsent_.clear();
        break;
      case net::TransportEvent::Kind::Closed:
        transport_.reset();
        open_ = false;
        FailAll("the social service is not reachable: " + ev.data);
        break;
      case net::TransportEvent::Kind::Frame: {
        // The server may send several replies in one frame, as an array.
        json j = json::parse(ev.data, nullptr, false);
        if (j.is_discarded()) break;
        if (j.is_array())
          for (auto& one : j) Deliver(one);
        else
          Deliver(j);
        break;
      }
    }
  }
}

}  // namespace qv::social
