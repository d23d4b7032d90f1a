/*
 * Wraps one hiredis connection that is opened on demand: Command and Send go through Ensure, and a
 * failure goes through Fail, which keeps the reason and drops the context so that the next call
 * connects afresh. Command waits for its reply, while Send only writes and Read later collects
 * what has arrived, as a subscriber needs. Convert copies replies before hiredis frees them, so a
 * RedisValue holds no pointer into library memory.
 */
#include "server/cluster/redis.h"

#include <hiredis/hiredis.h>
#include <poll.h>

namespace qv::server::cluster {

std::optional<RedisAddress> ParseRedisUrl(const std::string& url) {
  const std::string scheme = "redis://";
  if (url.rfind(scheme, 0) != 0) return std::nullopt;
  std::string rest = url.substr(scheme.size());
  if (auto slash = rest.find('/'); slash != std::string::npos) rest = rest.substr(0, slash);
  RedisAddress a;
  if (auto colon = rest.rfind(':'); colon != std::string::npos) {
    const std::string port = rest.substr(colon + 1);
    // Five digits at most keep stoi from overflowing; 65536 to 99999 still get past this and are
    // refused by the range check.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    a.port = std::stoi(port);
    if (a.port < 1 || a.port > 65535) return std::nullopt;
    rest = rest.substr(0, colon);
  }
  if (rest.empty() || rest.find('@') != std::string::npos) return std::nullopt;  // no credentials in a URL
  a.host = rest;
  return a;
}

namespace {

RedisValue Convert(const redisReply* r) {
  RedisValue v;
  if (!r) return v;
  switch (r->type) {
    case REDIS_REPLY_INTEGER: v.kind = RedisValue::Kind::Integer; v.integer = r->integer; break;
    case REDIS_REPLY_STRING: v.kind = RedisValue::Kind::String; v.str.assign(r->str, r->len); break;
    case REDIS_REPLY_STATUS: v.kind = RedisValue::Kind::Status; v.str.assign(r->str, r->len); break;
    case REDIS_REPLY_ERROR: v.kind = RedisValue::Kind::Error; v.str.assign(r->str, r->len); break;
    case REDIS_REPLY_ARRAY:
      v.kind = RedisValue::Kind::Array;
      for (size_t i = 0; i < r->elements; ++i) v.elements.push_back(Convert(r->element[i]));
      break;
    default: break;
  }
  return v;
}

// Borrows pointers into ARGS, which must outlive it; the lengths let arguments hold zero bytes.
struct ArgV {
  explicit ArgV(const std::vector<std::string>& args) {
    for (auto& a : args) {
      ptrs.push_back(a.data());
      lens.push_back(a.size());
    }
  }
  std::vector<const char*> ptrs;
  std::vector<size_t> lens;
};

}  // namespace

RedisConnection::RedisConnection(RedisAddress address, std::chrono::milliseconds timeout)
    : address_(std::move(address)), timeout_(timeout) {}

RedisConnection::~RedisConnection() { Reset(); }

void RedisConnection::Reset() {
  if (ctx_) redisFree(ctx_);
  ctx_ = nullptr;
}

void RedisConnection::Fail(const char* what) {
  // The text is copied out of the context before Reset frees it.
  error_ = std::string(what) + ": " + (ctx_ && ctx_->errstr[0] ? ctx_->errstr : "connection lost");
  Reset();
}

bool RedisConnection::Ensure() {
  if (ctx_) return true;
  // 1500 ms becomes 1 s and 500000 us; 250 ms becomes 0 s and 250000 us.
  timeval tv{static_cast<time_t>(timeout_.count() / 1000), static_cast<suseconds_t>((timeout_.count() % 1000) * 1000)};
  ctx_ = redisConnectWithTimeout(address_.host.c_str(), address_.port, tv);
  // A failed connect usually still returns a context, with err set, which Fail has to free.
  if (!ctx_ || ctx_->err) {
    Fail("connect");
    return false;
  }
  redisSetTimeout(ctx_, tv);
  return true;
}

std::optional<RedisValue> RedisConnection::Command(const std::vector<std::string>& args) {
  if (!Ensure()) return std::nullopt;
  ArgV a(args);
  auto* r = static_cast<redisReply*>(redisCommandArgv(ctx_, static_cast<int>(args.size()), a.ptrs.data(), a.lens.data()));
  // After a timeout the context cannot be kept: a late reply would be taken for the answer to the
  // next command.
  if (!r) {
    Fail("command");
    return std::nullopt;
  }
  RedisValue v = Convert(r);
  freeReplyObject(r);
  return v;
}

bool RedisConnection::Send(const std::vector<std::string>& args) {
  if (!Ensure()) return false;
  ArgV a(args);
  if (redisAppendCommandArgv(ctx_, static_cast<int>(args.size()), a.ptrs.data(), a.lens.data()) != REDIS_OK) {
    Fail("send");
    return false;
  }
  int done = 0;
  // One write may send only part of the buffer, so it is repeated until done is set.
  while (!done)
    if (redisBufferWrite(ctx_, &done) != REDIS_OK) {
      Fail("send");
      return false;
    }
  return true;
}

bool RedisConnection::Read(std::chrono::milliseconds wait, std::vector<RedisValue>& out) {
  // Does not connect by itself, because a new connection would have no subscriptions.
  if (!ctx_) return false;
  auto take = [&]() -> bool {
    for (;;) {
      void* r = nullptr;
      if (redisGetReplyFromReader(ctx_, &r) != REDIS_OK) {
        Fail("read");
        return false;
      }
      if (!r) return true;
      out.push_back(Convert(static_cast<redisReply*>(r)));
      freeReplyObject(r);
    }
  };
  if (!take()) return false;  // replies already buffered
  pollfd p{ctx_->fd, POLLIN, 0};
  const int n = poll(&p, 1, static_cast<int>(wait.count()));
  if (n < 0) return true;  // interrupted: nothing read
  if (n == 0) return true;
  if (redisBufferRead(ctx_) != REDIS_OK) {
    Fail("read");
    return false;
  }
  // The bytes may complete several replies or none; an incomplete one stays in the reader for the
  // next call.
  return take();
}

}  // namespace qv::server::cluster
