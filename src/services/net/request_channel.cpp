/*
 * Pairs each JSON request with its callback by request id. Send stamps the id and passes the frame
 * to the transport, or queues it until Poll has seen the link open. The transport's sink puts
 * events into the inbox, and Poll drains them and hands frames to Deliver, which finds the waiting
 * callback. Only the inbox is shared with the transport's thread, so it alone has a mutex. A
 * closed link answers nobody by itself: the owner does that with FailAll.
 */
#include "services/net/request_channel.h"

#include <algorithm>

#include "services/net/protocol.h"

namespace qv::net {

using nlohmann::json;

RequestChannel::RequestChannel(std::vector<std::string> replyOps) : replyOps_(std::move(replyOps)) {}

// The transport goes first: its thread may still be handing events to the inbox.
RequestChannel::~RequestChannel() { transport_.reset(); }

void RequestChannel::Connect(const ClientSettings& settings, const TransportFactory& factory) {
  // The sink holds the inbox weakly, so an event that comes after the channel is gone is dropped.
  std::weak_ptr<Inbox> inbox = inbox_;
  auto sink = [inbox](TransportEvent ev) {
    if (auto in = inbox.lock()) {
      std::lock_guard lock(in->mu);
      in->events.push_back(std::move(ev));
    }
  };
  open_ = false;
  transport_ = factory ? factory(settings, sink) : MakeWebSocketTransport(settings, sink);
}

void RequestChannel::Drop() {
  transport_.reset();
  open_ = false;
}

void RequestChannel::Send(json request, Reply reply) {
  // Ids start at 1, since ReadServiceRequest treats anything lower as a bad rid. Connect does not
  // restart the count, so a late reply cannot match a newer request.
  const std::int64_t rid = nextRid_++;
  request["rid"] = rid;
  pending_.emplace(rid, std::move(reply));
  std::string frame = proto::Dump(request);
  if (open_)
    transport_->Send(std::move(frame));
  else
    unsent_.push_back(std::move(frame));
}

void RequestChannel::FailAll(const json& failure) {
  // Moved out first: a callback may send again.
  auto failed = std::move(pending_);
  // A moved-from map is not guaranteed to be empty, hence the clear.
  pending_.clear();
  unsent_.clear();
  for (auto& [rid, reply] : failed) reply(false, failure);
}

void RequestChannel::Deliver(const json& m) {
  // Read without trusting the types: json::value throws on a mismatch.
  if (!m.is_object()) return;
  auto op = m.find("op");
  if (op == m.end() || !op->is_string() ||
      std::find(replyOps_.begin(), replyOps_.end(), op->get<std::string>()) == replyOps_.end())
    return;
  auto rid = m.find("rid");
  if (rid == m.end() || !rid->is_number_integer()) return;
  auto it = pending_.find(rid->get<std::int64_t>());
  if (it == pending_.end()) return;
  // The entry goes before the callback runs, so the callback may call Send or FailAll, and a
  // second reply with the same rid finds nothing.
  Reply reply = std::move(it->second);
  pending_.erase(it);
  auto ok = m.find("ok");
  reply(ok != m.end() && ok->is_boolean() && ok->get<bool>(), m);
}

void RequestChannel::Poll(const std::function<void(const std::string& why)>& onClosed) {
  std::deque<TransportEvent> events;
  {
    std::lock_guard lock(inbox_->mu);
    // The swap keeps the lock short and lets callbacks run without it; events arriving meanwhile
    // wait for the next Poll.
    events.swap(inbox_->events);
  }
  for (auto& ev : events) {
    switch (ev.kind) {
      case TransportEvent::Kind::Open:
        open_ = true;
        for (auto& f : unsent_) transport_->Send(std::move(f));
        unsent_.clear();
        break;
      case TransportEvent::Kind::Closed:
        onClosed(ev.data);
        break;
      case TransportEvent::Kind::Frame: {
        // The server may send several replies in one frame, as an array.
        json batch = json::parse(ev.data, nullptr, false);
        if (batch.is_discarded()) break;
        if (batch.is_array())
          for (auto& one : batch) Deliver(one);
        else
          Deliver(batch);
        break;
      }
    }
  }
}

}  // namespace qv::net
