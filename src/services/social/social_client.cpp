/*
 * Sends requests over one channel, connecting first when there is no connection; when polling
 * reports a lost one, drops it and fails the waiting requests with code 0.
 */
#include "services/social/social_client.h"

namespace qv::social {

using nlohmann::json;

void SocialClient::Send(json request, Reply reply) {
  if (!channel_.Connected()) channel_.Connect(settings_, factory_);
  channel_.Send(std::move(request), std::move(reply));
}

void SocialClient::FailAll(const std::string& why) { channel_.FailAll(json{{"code", 0}, {"error", why}}); }

void SocialClient::Poll() {
  channel_.Poll([this](const std::string& why) {
    channel_.Drop();
    FailAll("the social service is not reachable: " + why);
  });
}

}  // namespace qv::social
