#pragma once
// What the game and qorvane-server both know of the social service: the read permissions,
// the wire limits and the reply codes (docs/protocol.md, "The social service").
#include <array>
#include <string_view>

namespace qv::social {

// The read permissions a login asks for, in this order.
inline constexpr std::array<std::string_view, 3> kReadPermissions = {"public_profile", "email", "user_friends"};

inline constexpr std::size_t kMaxRequestBytes = 4096;
inline constexpr std::size_t kMaxNameBytes = 64;
inline constexpr std::size_t kMaxEmailBytes = 128;
inline constexpr std::size_t kMaxLinkBytes = 256;
inline constexpr std::size_t kMaxTitleBytes = 64;
inline constexpr std::size_t kMaxTextBytes = 256;
inline constexpr std::size_t kMaxRecipients = 50;
inline constexpr int kMaxFeedRows = 20;

// Within any hour, one account may share this many links and send this many invitations.
inline constexpr int kSharesPerHour = 10;
inline constexpr int kRequestsPerHour = 30;

enum SocialCode : int {
  kSocialOk = 0,
  kSocialMalformed = 1,
  kSocialBadValue = 2,
  kSocialTooLarge = 7,
  kSocialNotLoggedIn = 30,  // no access token, an unknown or an expired one
  kSocialForbidden = 31,    // another account's data, or a permission not granted
  kSocialNotSignedIn = 32,  // the games-service session behind a login is unknown
  kSocialUnavailable = 33,  // storage failed
  kSocialTooMany = 34,      // over the hourly limit of shares or invitations
  kSocialUnknown = 35,      // no such account or invitation
};

}  // namespace qv::social
