#pragma once
// A small synchronous wrapper of hiredis: one connection, commands as argument lists (binary
// safe, nothing is ever spliced into a command string), a timeout on every call. Not
// thread-safe: each thread that talks to Redis keeps its own.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct redisContext;
struct redisReply;

namespace qv::server::cluster {

// "redis://HOST:PORT" (PORT defaults to 6379); only numeric or plain host names.
struct RedisAddress {
  std::string host;
  int port = 6379;
};
std::optional<RedisAddress> ParseRedisUrl(const std::string& url);

// One reply, read into plain values.
struct RedisValue {
  enum class Kind { Nil, Integer, String, Array, Status, Error } kind = Kind::Nil;
  long long integer = 0;
  std::string str;  // String, Status, Error
  std::vector<RedisValue> elements;
  bool Ok() const { return kind != Kind::Error; }
};

class RedisConnection {
 public:
  RedisConnection(RedisAddress address, std::chrono::milliseconds timeout);
  ~RedisConnection();
  RedisConnection(const RedisConnection&) = delete;
  RedisConnection& operator=(const RedisConnection&) = delete;

  // Connects if not connected; false (the error kept in LastError) when Redis is unreachable.
  bool Ensure();
  bool Connected() const { return ctx_ != nullptr; }
  void Reset();
  // nullopt: the connection failed (and was dropped); a Redis error reply is a value.
  std::optional<RedisValue> Command(const std::vector<std::string>& args);
  const std::string& LastError() const { return error_; }

  // Subscriber side: send a command without waiting, and read what has arrived.
  bool Send(const std::vector<std::string>& args);
  // Waits up to WAIT for data; appends every complete reply. False: the connection failed.
  bool Read(std::chrono::milliseconds wait, std::vector<RedisValue>& out);

 private:
  void Fail(const char* what);
  RedisAddress address_;
  std::chrono::milliseconds timeout_;
  redisContext* ctx_ = nullptr;
  std::string error_;
};

}  // namespace qv::server::cluster
