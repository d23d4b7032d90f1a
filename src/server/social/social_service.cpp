/*
 * Answers "social." frames. Handle reads a frame on the calling thread and refuses bad ones there,
 * then posts the rest to a storage pool, where Serve picks the handler for the op. Login trades a
 * games-service session for an access token; for the other ops Authorise first turns that token
 * into a Caller holding the account id and scopes. Handlers return the whole reply frame as a
 * string built by Ok or Err, so a refusal is an ordinary return value. Accounts, friendships,
 * shares and invitations are kept only in the database.
 */
#include "server/social/social_service.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <vector>

#include "engine/log.h"
#include "server/games/games_service.h"
#include "services/net/protocol.h"
#include "services/net/service_request.h"
#include "services/social/social_ids.h"

namespace qv::social {
namespace {

using nlohmann::json;
using Rows = games::Store::Rows;

// Counted in raw bytes; the hex text a client sends is twice as long, 64 characters.
constexpr std::size_t kTokenBytes = 32;
constexpr std::int64_t kHourMs = 3600 * 1000;

// The three envelope keys are written last, so a handler's field named op, rid or ok would be
// overwritten.
std::string Ok(std::int64_t rid, json fields = json::object()) {
  fields["op"] = "social.reply";
  fields["rid"] = rid;
  fields["ok"] = true;
  return net::proto::Dump(fields);
}

std::string Err(std::int64_t rid, int code, std::string_view msg) {
  return net::proto::Dump({{"op", "social.reply"}, {"rid", rid}, {"ok", false}, {"code", code}, {"error", msg}});
}

// A public account id: twelve decimal digits, never starting with 0.
std::string NewUid() {
  // Drawn in two halves because randombytes_uniform yields 32-bit numbers, too small for twelve
  // digits. The first half lies in 100000..999999; the second is padded, so 42 becomes "000042".
  // Without the padding the id could come out short and fail IsUid.
  return std::to_string(100000 + randombytes_uniform(900000)) + fmt::format("{:06}", randombytes_uniform(1000000));
}

// The length test comes first, so s[0] is never read from an empty string.
bool IsUid(std::string_view s) {
  return s.size() == 12 && s[0] != '0' && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Keeps empty pieces and returns at least one element: "a,,b" gives three, "" gives one empty
// string. Graph relies on this when it reads segs[0] without a check.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto at = s.find(sep, start);
    out.emplace_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Writes the scopes column that Authorise takes apart with Split. An empty list becomes "", which
// comes back as one empty scope and matches no permission the handlers ask for.
std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ",") + p;
  return out;
}

struct Request {
  std::int64_t rid = 0;
  json body;
  // A missing key and a value of another type both read as "", so handlers need only one test for
  // either.
  std::string Str(const char* key) const {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
  }
};

// The account behind an access token and what it was granted.
struct Caller {
  std::string uid;
  std::vector<std::string> scopes;
  bool May(std::string_view scope) const { return std::find(scopes.begin(), scopes.end(), scope) != scopes.end(); }
};

}  // namespace

struct SocialService::Impl {
  SocialConfig cfg;
  std::shared_ptr<games::GamesService> games;
  // Bound to the games service's storage, so games must stay declared above it: members are
  // initialised in declaration order.
  games::Store& store;
  // Storage work waits here, never on the thread that read the frame.
  games::StorePool pool;

  Impl(SocialConfig c, std::shared_ptr<games::GamesService> g)
      : cfg(std::move(c)),
        games(std::move(g)),
        store(games->Storage()),
        pool(games->Config().storeThreads, games->Config().storeQueue, games->Config().storeQueuePerConnection,
             games->Config().AnswerWithin()) {}

  // Wall-clock time, not a steady clock, because the values are stored in the database and
  // compared again after a restart.
  std::int64_t Now() const {
    if (cfg.nowMs) return cfg.nowMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // True means the statement ran, even if it matched nothing; callers that need a row must also
  // test rows.empty().
  bool Q(const std::string& sql, const std::vector<std::string>& params, Rows* rows = nullptr) {
    return store.Query(sql, params, rows);
  }

  // On failure the result is empty and err holds the finished reply, which Serve returns
  // unchanged.
  std::optional<Caller> Authorise(const Request& r, std::string& err) {
    std::string token = r.Str("token");
    // Checking the shape first spares a query for a malformed token; a missing one reads as "" and
    // stops here too.
    if (!games::IsHex(token, kTokenBytes * 2)) {
      err = Err(r.rid, kSocialNotLoggedIn, "log in first");
      return std::nullopt;
    }
    Rows rows;
    // Tokens are stored hashed, so the lookup hashes the one presented. The comparison is strict:
    // a token whose expires_ms equals the current time is already refused.
    if (!Q("SELECT uid, scopes FROM social_tokens WHERE token_hash = ? AND expires_ms > ?",
           {games::SessionTokenHash(token), std::to_string(Now())}, &rows)) {
      err = Err(r.rid, kSocialUnavailable, "storage failed");
      return std::nullopt;
    }
    if (rows.empty()) {
      err = Err(r.rid, kSocialNotLoggedIn, "the access token is unknown or has expired; log in again");
      return std::nullopt;
    }
    return Caller{rows[0][0], Split(rows[0][1], ',')};
  }

  // How many rows of TABLE (social_shares or social_requests) the account made in the last hour.
  std::optional<int> LastHour(const char* sql, const std::string& uid) {
    // The statement must take the account id and then the cutoff, and select one count. The window
    // slides: at 10,000,000 ms the cutoff is 6,400,000, and only later rows count. An empty result
    // means storage failed, which callers must keep apart from a count of 0.
    Rows rows;
    if (!Q(sql, {uid, std::to_string(Now() - kHourMs)}, &rows) || rows.empty()) return std::nullopt;
    return std::stoi(rows[0][0]);
  }

  std::string Login(const Request& r) {
    std::string gamesToken = r.Str("games_token");
    if (!games::IsHex(gamesToken, kTokenBytes * 2))
      return Err(r.rid, kSocialNotSignedIn, "sign in to the games service first");
    // Tells a storage failure from a session that was not found, since the player may be empty in
    // both cases.
    bool ok = false;
    auto player = store.SessionPlayer(games::SessionTokenHash(gamesToken), Now(), ok);
    if (!ok) return Err(r.rid, kSocialUnavailable, "storage failed");
    if (!player) return Err(r.rid, kSocialNotSignedIn, "the games-service session is unknown or has expired");

    auto perms = r.body.find("permissions");
    // The list must be present but may be empty; the token then carries no scopes, and Graph and
    // Feed refuse it.
    if (perms == r.body.end() || !perms->is_array()) return Err(r.rid, kSocialBadValue, "permissions must be a list");
    std::vector<std::string> granted;
    for (const auto& p : *perms) {
      // One unknown entry refuses the whole login instead of being dropped. is_string is tested
      // first because get<std::string> throws on other types.
      if (!p.is_string() || std::find(kReadPermissions.begin(), kReadPermissions.end(), p.get<std::string>()) ==
                                kReadPermissions.end())
        return Err(r.rid, kSocialBadValue, "unknown permission");
      // Repeated entries are granted once: ["email", "email"] stores just "email".
      if (std::find(granted.begin(), granted.end(), p.get<std::string>()) == granted.end())
        granted.push_back(p.get<std::string>());
    }

    Rows rows;
    // Looked up by the games-service player, so a later login finds the same account, and the
    // profile fields sent with it are ignored.
    if (!Q("SELECT uid FROM social_users WHERE player_id = ?", {*player}, &rows))
      return Err(r.rid, kSocialUnavailable, "storage failed");
    std::string uid;
    if (!rows.empty()) {
      uid = rows[0][0];
    } else {
      // The first login makes the account from what the login screen sends.
      std::string name = r.Str("name"), first = r.Str("first_name"), last = r.Str("last_name"),
                  email = r.Str("email"), picture = r.Str("picture");
      // Falls back to the player's name in the games service; if that is missing too, the empty
      // name is refused below.
      if (name.empty()) name = store.PlayerName(*player).value_or("");
      // Splits at the first space only: "Blue Sea Fox" gives "Blue" and "Sea Fox". With no space,
      // find returns npos, so the whole name becomes the first name and the last stays empty.
      if (first.empty() && last.empty()) {
        auto space = name.find(' ');
        first = name.substr(0, space);
        if (space != std::string::npos) last = name.substr(space + 1);
      }
      // The picture is a number kept as text. Graph later passes it to std::stoi, which throws on
      // an empty string, so it must be stored as one to three digits, 0 to 999.
      if (picture.empty()) picture = "0";
      bool pictureOk = picture.size() <= 3 && std::all_of(picture.begin(), picture.end(), [](char c) { return c >= '0' && c <= '9'; });
      bool emailOk = email.empty() || (email.find('@') != std::string::npos && email.find(' ') == std::string::npos);
      if (name.empty() || !games::IsCleanText(name, kMaxNameBytes) || !games::IsCleanText(first, kMaxNameBytes) ||
          !games::IsCleanText(last, kMaxNameBytes) || !games::IsCleanText(email, kMaxEmailBytes) || !emailOk ||
          !pictureOk)
        return Err(r.rid, kSocialBadValue, "the profile is not acceptable");
      // Each try draws a fresh id, so a failed insert is not repeated with the same one. After
      // three failures, whatever their cause, the login is refused as a storage failure.
      for (int attempt = 0; attempt < 3 && uid.empty(); ++attempt) {
        std::string fresh = NewUid();
        if (Q("INSERT INTO social_users (uid, player_id, name, first_name, last_name, email, picture, created_ms)"
              " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
              {fresh, *player, name, first, last, email, picture, std::to_string(Now())}))
          uid = fresh;
      }
      if (uid.empty()) return Err(r.rid, kSocialUnavailable, "storage failed");
    }

    // The plain token goes out only in the reply; the table gets its hash, so a lost token cannot
    // be read back from storage.
    std::string token = games::RandomHex(kTokenBytes);
    // Fixed at login; Authorise does not extend it. The default tokenMs is 2,592,000,000 ms,
    // thirty days.
    std::int64_t expires = Now() + cfg.tokenMs;
    if (!Q("INSERT INTO social_tokens (token_hash, uid, scopes, expires_ms) VALUES (?, ?, ?, ?)",
           {games::SessionTokenHash(token), uid, Join(granted), std::to_string(expires)}))
      return Err(r.rid, kSocialUnavailable, "storage failed");
    log::Info("Social service: {} logged in", uid);
    // Copies the token into the reply, so this must come before the local copy is wiped.
    json out{{"uid", uid}, {"token", token}, {"granted", granted}, {"expires", expires}};
    sodium_memzero(token.data(), token.size());
    return Ok(r.rid, std::move(out));
  }

  // "me?fields=...", "/me/picture?...", "/me/friends"; an account id in place of "me" is
  // answered only when it is the caller's own.
  std::string Graph(const Request& r, const Caller& me) {
    std::string path = r.Str("path");
    if (path.empty() || !games::IsCleanText(path, kMaxLinkBytes)) return Err(r.rid, kSocialBadValue, "a graph path is needed");
    // One leading slash is optional: "/me/friends" and "me/friends" both split into "me" and
    // "friends".
    if (path[0] == '/') path.erase(0, 1);
    auto q = path.find('?');
    // Without a '?' q is npos, and substr(0, npos) takes the whole path. "me?fields=id" gives the
    // node "me" and the query "fields=id".
    std::string node = path.substr(0, q), query = q == std::string::npos ? "" : path.substr(q + 1);
    auto segs = Split(node, '/');
    // The caller's own id is as good as "me". From here on the queries use me.uid, so the path
    // never chooses whose data is read.
    if (segs[0] != "me") {
      if (!IsUid(segs[0])) return Err(r.rid, kSocialBadValue, "unknown graph node");
      if (segs[0] != me.uid) return Err(r.rid, kSocialForbidden, "an access token reads only its own account");
    }
    std::vector<std::pair<std::string, std::string>> params;
    if (!query.empty())
      for (const auto& kv : Split(query, '&')) {
        // A pair without '=' becomes a key with an empty value, and values are taken as written,
        // with no percent-decoding.
        auto eq = kv.find('=');
        params.emplace_back(kv.substr(0, eq), eq == std::string::npos ? "" : kv.substr(eq + 1));
      }
    // The first of several equal keys wins, and a missing key reads the same as an empty value.
    auto param = [&](const std::string& k) -> std::string {
      for (auto& [key, v] : params)
        if (key == k) return v;
      return {};
    };
    // Needed for each graph query, the picture and friends edges included; those add their own
    // conditions later.
    if (!me.May("public_profile")) return Err(r.rid, kSocialForbidden, "public_profile was not granted");

    Rows rows;
    // A valid token whose account row is missing is also answered as a storage failure.
    if (!Q("SELECT uid, name, first_name, last_name, email, picture FROM social_users WHERE uid = ?", {me.uid}, &rows) ||
        rows.empty())
      return Err(r.rid, kSocialUnavailable, "storage failed");
    const auto& u = rows[0];

    if (segs.size() == 1) {
      std::string fields = param("fields");
      if (fields.empty()) fields = "id,name";
      json out = json::object();
      // An unknown name refuses the whole query, and so does the empty piece left by a trailing
      // comma, as in "id,". An email that is not granted or not known is left out without an
      // error.
      for (const auto& f : Split(fields, ',')) {
        if (f == "id") out["id"] = u[0];
        else if (f == "name") out["name"] = u[1];
        else if (f == "first_name") out["first_name"] = u[2];
        else if (f == "last_name") out["last_name"] = u[3];
        // Private fields are given only when granted and known; we keep no gender.
        else if (f == "email") { if (me.May("email") && !u[4].empty()) out["email"] = u[4]; }
        else if (f == "gender") {}
        else return Err(r.rid, kSocialBadValue, "unknown field");
      }
      return Ok(r.rid, {{"result", out}});
    }
    if (segs.size() == 2 && segs[1] == "picture") {
      // A missing value, one with a non-digit or one longer than four characters becomes 50; the
      // rest is clamped to 1..512, so "0" gives 1 and "9999" gives 512. The length limit also
      // keeps std::stoi from overflowing.
      auto side = [&](const char* k) {
        std::string v = param(k);
        int n = v.empty() || v.size() > 4 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }) ? 50 : std::stoi(v);
        return std::clamp(n, 1, 512);
      };
      return Ok(r.rid, {{"result", {{"data", {{"avatar", std::stoi(u[5])}, {"width", side("width")},
                                              {"height", side("height")}, {"is_silhouette", false}}}}}});
    }
    if (segs.size() == 2 && segs[1] == "friends") {
      if (!me.May("user_friends")) return Err(r.rid, kSocialForbidden, "user_friends was not granted");
      Rows fr;
      // Reading one direction is enough because Answer stores a friendship as two rows. The uid
      // breaks ties, so friends made in the same millisecond keep a stable order.
      if (!Q("SELECT u.uid, u.name FROM social_friends f JOIN social_users u ON u.uid = f.friend_uid"
             " WHERE f.uid = ? ORDER BY f.since_ms, u.uid",
             {me.uid}, &fr))
        return Err(r.rid, kSocialUnavailable, "storage failed");
      json data = json::array();
      for (const auto& f : fr) data.push_back({{"id", f[0]}, {"name", f[1]}});
      return Ok(r.rid, {{"result", {{"data", data}, {"summary", {{"total_count", fr.size()}}}}}});
    }
    return Err(r.rid, kSocialBadValue, "unknown graph edge");
  }

  std::string Share(const Request& r, const Caller& me) {
    std::string link = r.Str("link"), title = r.Str("title"), description = r.Str("description"),
                picture = r.Str("picture");
    // rfind from position 0 can match only at the very start, which makes it a prefix test. The
    // picture may be empty, but if given it needs the same scheme as the link.
    if (link.rfind("https://", 0) != 0 || !games::IsCleanText(link, kMaxLinkBytes) ||
        !games::IsCleanText(title, kMaxTitleBytes) || !games::IsCleanText(description, kMaxTextBytes) ||
        !games::IsCleanText(picture, kMaxLinkBytes) || (!picture.empty() && picture.rfind("https://", 0) != 0))
      return Err(r.rid, kSocialBadValue, "the link is not acceptable");
    // Counted before the insert, so a refused share leaves no row and does not use up the quota.
    auto n = LastHour("SELECT COUNT(*) FROM social_shares WHERE uid = ? AND created_ms > ?", me.uid);
    if (!n) return Err(r.rid, kSocialUnavailable, "storage failed");
    if (*n >= kSharesPerHour) return Err(r.rid, kSocialTooMany, "too many shares; try again later");
    std::string id = games::RandomHex(16);
    if (!Q("INSERT INTO social_shares (id, uid, link, title, description, picture, created_ms) VALUES (?, ?, ?, ?, ?, ?, ?)",
           {id, me.uid, link, title, description, picture, std::to_string(Now())}))
      return Err(r.rid, kSocialUnavailable, "storage failed");
    return Ok(r.rid, {{"id", id}});
  }

  // The links the caller's friends shared, newest first.
  std::string Feed(const Request& r, const Caller& me) {
    if (!me.May("user_friends")) return Err(r.rid, kSocialForbidden, "user_friends was not granted");
    Rows rows;
    // Only the row limit, a constant of ours, is joined into the SQL text; the caller's id goes
    // through a placeholder. The friendship row is the caller's and its friend_uid the sharer.
    if (!Q("SELECT s.id, s.uid, u.name, s.link, s.title, s.description, s.created_ms FROM social_shares s"
           " JOIN social_friends f ON f.friend_uid = s.uid JOIN social_users u ON u.uid = s.uid"
           " WHERE f.uid = ? ORDER BY s.created_ms DESC, s.id LIMIT " + std::to_string(kMaxFeedRows),
           {me.uid}, &rows))
      return Err(r.rid, kSocialUnavailable, "storage failed");
    json out = json::array();
    // Columns arrive as text; the time needs stoll because present-day milliseconds do not fit a
    // 32-bit int.
    for (const auto& s : rows)
      out.push_back({{"id", s[0]}, {"from", s[1]}, {"name", s[2]}, {"link", s[3]}, {"title", s[4]},
                     {"description", s[5]}, {"created", std::stoll(s[6])}});
    return Ok(r.rid, {{"rows", out}});
  }

  // An invitation to each recipient named in "to", or with none named to each friend.
  std::string AppRequest(const Request& r, const Caller& me) {
    std::string title = r.Str("title"), message = r.Str("message");
    if (title.empty() || message.empty() || !games::IsCleanText(title, kMaxTitleBytes) ||
        !games::IsCleanText(message, kMaxTextBytes))
      return Err(r.rid, kSocialBadValue, "an app request needs a title and a message");
    std::vector<std::string> to;
    // A missing, null or empty list means all friends. An empty string does not count as empty for
    // the JSON library, so it goes on to the array test and is refused.
    if (auto it = r.body.find("to"); it != r.body.end() && !it->empty()) {
      if (!it->is_array() || it->size() > kMaxRecipients) return Err(r.rid, kSocialBadValue, "to must be a short list");
      for (const auto& v : *it) {
        // Recipients are all checked before the first invitation is stored, so one bad id refuses
        // the request with nothing sent.
        if (!v.is_string() || !IsUid(v.get<std::string>())) return Err(r.rid, kSocialBadValue, "unknown recipient");
        std::string uid = v.get<std::string>();
        Rows found;
        if (!Q("SELECT uid FROM social_users WHERE uid = ?", {uid}, &found)) return Err(r.rid, kSocialUnavailable, "storage failed");
        if (found.empty()) return Err(r.rid, kSocialUnknown, "unknown recipient");
        // The caller and repeats are dropped silently. If only the caller was named, the list
        // stays empty and the reply says 0 sent; it does not fall back to the friends.
        if (uid != me.uid && std::find(to.begin(), to.end(), uid) == to.end()) to.push_back(uid);
      }
    } else {
      Rows fr;
      // kMaxRecipients does not apply here; a long friend list is held back only by the hourly
      // limit below.
      if (!Q("SELECT friend_uid FROM social_friends WHERE uid = ? ORDER BY since_ms", {me.uid}, &fr))
        return Err(r.rid, kSocialUnavailable, "storage failed");
      for (auto& f : fr) to.push_back(f[0]);
    }
    auto n = LastHour("SELECT COUNT(*) FROM social_requests WHERE from_uid = ? AND created_ms > ?", me.uid);
    if (!n) return Err(r.rid, kSocialUnavailable, "storage failed");
    // The batch is weighed as a whole: with 8 already made and 5 recipients, 13 is compared with
    // the limit, and nothing is sent if it is higher. Reaching the limit exactly is allowed.
    if (*n + static_cast<int>(to.size()) > kRequestsPerHour) return Err(r.rid, kSocialTooMany, "too many invitations; try again later");
    json ids = json::array();
    for (const auto& uid : to) {
      std::string id = games::RandomHex(16);
      if (!Q("INSERT INTO social_requests (id, from_uid, to_uid, title, message, state, created_ms)"
             " VALUES (?, ?, ?, ?, ?, 'open', ?)",
             {id, me.uid, uid, title, message, std::to_string(Now())}))
        return Err(r.rid, kSocialUnavailable, "storage failed");
      ids.push_back(id);
    }
    return Ok(r.rid, {{"sent", ids.size()}, {"ids", ids}});
  }

  std::string Inbox(const Request& r, const Caller& me) {
    Rows rows;
    // Oldest first, unlike Feed. Only open invitations are listed, so one leaves the inbox as soon
    // as Answer changes its state.
    if (!Q("SELECT q.id, q.from_uid, u.name, q.title, q.message, q.created_ms FROM social_requests q"
           " JOIN social_users u ON u.uid = q.from_uid WHERE q.to_uid = ? AND q.state = 'open'"
           " ORDER BY q.created_ms, q.id LIMIT " + std::to_string(kMaxFeedRows),
           {me.uid}, &rows))
      return Err(r.rid, kSocialUnavailable, "storage failed");
    json out = json::array();
    for (const auto& q : rows)
      out.push_back({{"id", q[0]}, {"from", q[1]}, {"name", q[2]}, {"title", q[3]}, {"message", q[4]},
                     {"created", std::stoll(q[5])}});
    return Ok(r.rid, {{"rows", out}});
  }

  // Accepting makes the two friends, each way; dismissing only closes the invitation.
  std::string Answer(const Request& r, const Caller& me) {
    std::string id = r.Str("id");
    auto accept = r.body.find("accept");
    // The id has the 32 hex digits that AppRequest makes from 16 random bytes. accept must be a
    // real boolean; 1 or "true" is refused.
    if (!games::IsHex(id, 32) || accept == r.body.end() || !accept->is_boolean())
      return Err(r.rid, kSocialBadValue, "an answer needs the invitation's id and accept");
    // The invitation's state and both friendship rows change together or not at all.
    bool yes = accept->get<bool>(), looked = false, found = false;
    std::string from;
    // looked and found are set inside but read after the transaction, since its false result alone
    // does not say why it stopped.
    bool stored = store.Transaction([&](const games::Store::QueryFn& q) {
      Rows rows;
      // Matching to_uid lets only the recipient answer; for anyone else the invitation appears not
      // to exist.
      if (!q("SELECT from_uid FROM social_requests WHERE id = ? AND to_uid = ? AND state = 'open'", {id, me.uid}, &rows))
        return false;
      looked = true;
      if (rows.empty()) return false;
      found = true;
      from = rows[0][0];
      const std::string now = std::to_string(Now());
      // The state is tested again here so that an invitation that is no longer open is not
      // rewritten.
      if (!q("UPDATE social_requests SET state = ? WHERE id = ? AND state = 'open'", {yes ? "accepted" : "dismissed", id},
             nullptr))
        return false;
      // Graph and Feed look friends up from one side only, so each direction needs its row. A pair
      // that is already friends keeps its rows and first since_ms, and accepting still succeeds.
      if (yes)
        for (auto [a, b] : {std::pair{me.uid, from}, std::pair{from, me.uid}})
          if (!q("INSERT INTO social_friends (uid, friend_uid, since_ms) VALUES (?, ?, ?) ON CONFLICT DO NOTHING",
                 {a, b, now}, nullptr))
            return false;
      return true;
    });
    if (!stored) {
      // The lookup ran and matched nothing. Any other failure, even one after the invitation was
      // found, is a storage failure.
      if (looked && !found) return Err(r.rid, kSocialUnknown, "no such open invitation");
      return Err(r.rid, kSocialUnavailable, "storage failed");
    }
    return Ok(r.rid, {{"friend", from}, {"accepted", yes}});
  }

  std::string Serve(const std::string& op, const Request& r) {
    // Login comes before Authorise because its caller has no access token yet. Any other op, even
    // an unknown one, needs a valid token before it is looked at.
    if (op == "social.login") return Login(r);
    std::string err;
    auto me = Authorise(r, err);
    if (!me) return err;
    if (op == "social.logout") {
      // Deletes only the token presented; other logins of the same account go on working.
      if (!Q("DELETE FROM social_tokens WHERE token_hash = ?", {games::SessionTokenHash(r.Str("token"))}))
        return Err(r.rid, kSocialUnavailable, "storage failed");
      return Ok(r.rid);
    }
    if (op == "social.graph") return Graph(r, *me);
    if (op == "social.share") return Share(r, *me);
    if (op == "social.feed") return Feed(r, *me);
    if (op == "social.request") return AppRequest(r, *me);
    if (op == "social.inbox") return Inbox(r, *me);
    if (op == "social.answer") return Answer(r, *me);
    return Err(r.rid, kSocialMalformed, "unknown social op");
  }
};

SocialService::SocialService(SocialConfig config, std::shared_ptr<games::GamesService> games)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(games))) {}

// The pool goes first: its threads use the rest.
SocialService::~SocialService() { impl_->pool.Stop(); impl_.reset(); }

// A cheap text search before any parsing. It may also hit a frame that merely holds this text in
// some value; Handle settles that by returning false.
bool SocialService::MaybeSocialFrame(std::string_view frame) {
  return frame.find("\"social.") != std::string_view::npos;
}

bool SocialService::Handle(std::string_view frame, const Reply& reply) { return Handle(nullptr, frame, reply); }

bool SocialService::Handle(const void* connection, std::string_view frame, const Reply& reply) {
  using Verdict = net::proto::ServiceRequest::Verdict;
  auto req = net::proto::ReadServiceRequest(frame, "social.", kMaxRequestBytes);
  switch (req.verdict) {
    case Verdict::NotOurs:
      return false;
    case Verdict::TooLarge:
      reply(Err(req.rid, kSocialTooLarge, "a social request may hold at most 4 KiB"));
      return true;
    case Verdict::TooDeep:
      reply(Err(req.rid, kSocialMalformed, "a social request may be nested at most 5 levels deep"));
      return true;
    // No usable rid was read, so the reply carries 0 in its place.
    case Verdict::BadRid:
      reply(Err(0, kSocialMalformed, "a social request needs a positive integer rid"));
      return true;
    case Verdict::Ok:
      break;
  }
  Request r{req.rid, std::move(req.body)};
  // Copied out because r is moved into the job in the same call that builds the fallback reply,
  // and argument order is not fixed.
  const std::int64_t rid = r.rid;
  // The reply may be sent after this call has returned, so it needs its own copy, shared by the
  // pool's callback and the busy path.
  auto shared = std::make_shared<Reply>(reply);
  Impl* impl = impl_.get();
  // The job holds a plain pointer to Impl, which is why the destructor stops the pool before
  // releasing it. When Post refuses the job, the busy reply is sent here; the frame was still
  // ours, so the result is true.
  if (!impl->pool.Post(
          connection, [impl, op = std::move(req.op), r = std::move(r)] { return impl->Serve(op, r); },
          [shared](std::string answer) { (*shared)(std::move(answer)); },
          Err(rid, kSocialUnavailable, "the storage did not answer in time; try again later")))
    (*shared)(Err(rid, kSocialUnavailable, "the service is busy; try again later"));
  return true;
}

}  // namespace qv::social
