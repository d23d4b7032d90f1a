#include "server/games/store.h"

namespace qv::games {

// Step N brings the schema from version N to N + 1. Never edit a step that has shipped: add one.
const std::vector<std::string>& SchemaSteps() {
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
  };
  return steps;
}

std::unique_ptr<Store> OpenStore(const std::string& where) {
  if (where.rfind("postgresql://", 0) == 0 || where.rfind("postgres://", 0) == 0) return OpenPostgresStore(where);
  return OpenSqliteStore(where);
}

}  // namespace qv::games
