#pragma once
// Our social and games services in the test's own process: a transport per device that hands
// each request straight to them and their replies back, and the direct calls a second device
// makes.
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "server/games/games_service.h"
#include "server/social/social_service.h"
#include "services/net/transport.h"

namespace qv::test {

class SocialLoopback {
 public:
  SocialLoopback() {
    games::GamesConfig cfg;
    cfg.db = ":memory:";
    cfg.hashOps = crypto_pwhash_OPSLIMIT_MIN;
    cfg.hashMemBytes = crypto_pwhash_MEMLIMIT_MIN;
    cfg.hashThreads = 1;
    games_ = games::GamesService::Open(cfg);
    social_ = std::make_shared<social::SocialService>(social::SocialConfig{}, games_);
  }

  net::TransportFactory Device() {
    return [games = games_, social = social_](const net::ClientSettings&, net::TransportSink sink) {
      auto s = std::make_shared<net::TransportSink>(std::move(sink));
      (*s)({net::TransportEvent::Kind::Open, {}, {}});
      return std::unique_ptr<net::Transport>(std::make_unique<Link>(games, social, s));
    };
  }

  // A request from a device without a screen; sign-ins are waited for.
  nlohmann::json Call(nlohmann::json req) {
    req["rid"] = 1;
    std::promise<std::string> got;
    auto reply = [&](std::string r) { got.set_value(std::move(r)); };
    if (!social_->Handle(req.dump(), reply)) games_->Handle(conn_, req.dump(), reply);
    return nlohmann::json::parse(got.get_future().get());
  }

  // A second player, signed in and logged in with every permission.
  struct User {
    std::string uid, token;
  };
  User Join(const std::string& name) {
    unsigned char b[32];
    randombytes_buf(b, sizeof b);
    char secret[65];
    sodium_bin2hex(secret, sizeof secret, b, sizeof b);
    auto signin = Call({{"op", "games.signin"}, {"secret", secret}, {"name", name}});
    auto login = Call({{"op", "social.login"}, {"games_token", signin["token"]}, {"name", name},
                       {"permissions", {"public_profile", "email", "user_friends"}}});
    return {login.value("uid", ""), login.value("token", "")};
  }

 private:
  class Link final : public net::Transport {
   public:
    Link(std::shared_ptr<games::GamesService> g, std::shared_ptr<social::SocialService> s,
         std::shared_ptr<net::TransportSink> sink)
        : games_(std::move(g)), social_(std::move(s)), sink_(std::move(sink)) {}
    void Send(std::string frame) override {
      std::weak_ptr<net::TransportSink> weak = sink_;
      auto reply = [weak](std::string r) {
        if (auto sink = weak.lock()) (*sink)({net::TransportEvent::Kind::Frame, std::move(r), {}});
      };
      if (!social_->Handle(frame, reply)) games_->Handle(conn_, frame, reply);
    }
    void Close() override {}
    void Drop() override {}
    bool RealTime() const override { return false; }

   private:
    std::shared_ptr<games::GamesService> games_;
    std::shared_ptr<social::SocialService> social_;
    std::shared_ptr<net::TransportSink> sink_;
    games::GamesConnection conn_;
  };

  std::shared_ptr<games::GamesService> games_;
  std::shared_ptr<social::SocialService> social_;
  games::GamesConnection conn_;
};

}  // namespace qv::test
