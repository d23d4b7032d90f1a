/*
 * Holds the ordered list of SQL steps that build the database schema, and chooses the storage back
 * end from the form of the location string. A migration starts at the step whose index equals the
 * stored version and runs to the end of the list, so a step's position is its meaning.
 */
#include "server/games/store.h"

namespace qv::games {

// Step N brings the schema from version N to N + 1. Never edit a step that has shipped: add one.
const std::vector<std::string>& SchemaSteps() {
  // Built once, on the first call, and shared by reference afterwards. Adjacent literals join into
  // one string and a comma ends a step, so a missing comma would merge two steps and shift the
  // version numbers. There are two steps here, which puts a fresh database at version 2. Within a
  // step a table must come after those it references, as sessions does after players. A new step
  // has to work on tables that already hold rows.
  static const std::vector<std::string> steps = {
      "CREATE TABLE players (id TEXT PRIMARY KEY, name TEXT NOT NULL, secret_hash TEXT NOT NULL,"
      " created_ms BIGINT NOT NULL);"
      "CREATE TABLE sessions (token_hash TEXT PRIMARY KEY, player_id TEXT NOT NULL REFERENCES players(id),"
      " expires_ms BIGINT NOT NULL);"
      "CREATE INDEX sessions_player ON sessions (player_id);"
      "CREATE TABLE saves (player_id TEXT NOT NULL REFERENCES players(id), name TEXT NOT NULL,"
      " data TEXT NOT NULL, description TEXT NOT NULL, updated_ms BIGINT NOT NULL, PRIMARY KEY (player_id, name));"
      "CREATE TABLE scores (board TEXT NOT NULL, player_id TEXT NOT NULL REFERENCES players(id),"
      " score BIGINT NOT NULL, updated_ms BIGINT NOT NULL, PRIMARY KEY (board, player_id));"
      "CREATE INDEX scores_rank ON scores (board, score DESC, updated_ms, player_id);"
      "CREATE TABLE achievements (player_id TEXT NOT NULL REFERENCES players(id), id TEXT NOT NULL,"
      " progress INTEGER NOT NULL, updated_ms BIGINT NOT NULL, PRIMARY KEY (player_id, id));",
      // The social service: one account per player, its access tokens, friendships (a row each
      // way), app requests and shared links.
      "CREATE TABLE social_users (uid TEXT PRIMARY KEY, player_id TEXT NOT NULL UNIQUE REFERENCES players(id),"
      " name TEXT NOT NULL, first_name TEXT NOT NULL, last_name TEXT NOT NULL, email TEXT NOT NULL,"
      " picture TEXT NOT NULL, created_ms BIGINT NOT NULL);"
      "CREATE TABLE social_tokens (token_hash TEXT PRIMARY KEY, uid TEXT NOT NULL REFERENCES social_users(uid),"
      " scopes TEXT NOT NULL, expires_ms BIGINT NOT NULL);"
      "CREATE INDEX social_tokens_uid ON social_tokens (uid);"
      "CREATE TABLE social_friends (uid TEXT NOT NULL REFERENCES social_users(uid),"
      " friend_uid TEXT NOT NULL REFERENCES social_users(uid), since_ms BIGINT NOT NULL, PRIMARY KEY (uid, friend_uid));"
      "CREATE TABLE social_requests (id TEXT PRIMARY KEY, from_uid TEXT NOT NULL REFERENCES social_users(uid),"
      " to_uid TEXT NOT NULL REFERENCES social_users(uid), title TEXT NOT NULL, message TEXT NOT NULL,"
      " state TEXT NOT NULL, created_ms BIGINT NOT NULL);"
      "CREATE INDEX social_requests_to ON social_requests (to_uid, state);"
      "CREATE INDEX social_requests_from ON social_requests (from_uid, created_ms);"
      "CREATE TABLE social_shares (id TEXT PRIMARY KEY, uid TEXT NOT NULL REFERENCES social_users(uid),"
      " link TEXT NOT NULL, title TEXT NOT NULL, description TEXT NOT NULL, picture TEXT NOT NULL,"
      " created_ms BIGINT NOT NULL);"
      "CREATE INDEX social_shares_uid ON social_shares (uid, created_ms);",
  };
  return steps;
}

// Searching backwards from position 0 can only match at the start, so this is a prefix test. It is
// case-sensitive, and whatever has neither prefix, such as "games.db", goes to SQLite. The result
// may be null, as it is when a PostgreSQL migration fails.
std::unique_ptr<Store> OpenStore(const std::string& where, const StoreOptions& options) {
  if (where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0) return OpenPostgresStore(where, options);
  return OpenSqliteStore(where, options);
}

}  // namespace qv::games
