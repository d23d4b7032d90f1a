#pragma once
// A fresh store for one test of the games service, or of a service living in it: SQLite in a
// new folder, or PostgreSQL in a new schema of the cluster the environment points at
// (pg_virtualenv sets PGHOST and friends), so tests can run side by side on one cluster.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <pqxx/pqxx>
#include <random>
#include <sodium.h>
#include <string>

#include "server/games/games_service.h"

namespace qv::games {

class TestStore {
 public:
  // Points CFG at a new store of KIND ("sqlite" or "postgresql") with the cheapest password
  // hashing. The SQLite file is DB_FILE inside a new folder FOLDER-<tag> in the temp folder; the
  // schema is SCHEMA_PREFIX<tag>. Skips the test where no cluster is reachable: the caller
  // returns when IsSkipped().
  void Prepare(GamesConfig& cfg, const std::string& kind, const std::string& folder,
               const std::filesystem::path& dbFile, const std::string& schemaPrefix) {
    const std::string tag = std::to_string(std::mt19937_64(std::random_device{}())() % 1000000000);
    cfg.hashOps = crypto_pwhash_OPSLIMIT_MIN;
    cfg.hashMemBytes = crypto_pwhash_MEMLIMIT_MIN;
    if (kind == "sqlite") {
      dir_ = std::filesystem::temp_directory_path() / (folder + "-" + tag);
      cfg.db = (dir_ / dbFile).string();
      return;
    }
    if (!std::getenv("PGHOST") && !std::getenv("QV_TEST_PG"))
      GTEST_SKIP() << "no PostgreSQL cluster: set PGHOST (run under pg_virtualenv, as scripts/test does)";
    schema_ = schemaPrefix + tag;
    try {
      pqxx::connection c(BaseUrl());
      pqxx::nontransaction(c).exec("CREATE SCHEMA " + schema_);
    } catch (const std::exception& e) {
      GTEST_SKIP() << "no PostgreSQL cluster reachable (" << e.what() << ")";
    }
    cfg.db = BaseUrl() + "?options=-csearch_path%3D" + schema_;
  }

  // Once the services on the store are gone.
  void Drop() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    if (!schema_.empty()) {
      try {
        pqxx::connection c(BaseUrl());
        pqxx::nontransaction(c).exec("DROP SCHEMA " + schema_ + " CASCADE");
      } catch (const std::exception&) {
      }
    }
  }

 private:
  static std::string BaseUrl() {
    const char* url = std::getenv("QV_TEST_PG");
    return url ? url : "postgresql://";
  }

  std::filesystem::path dir_;
  std::string schema_;
};

}  // namespace qv::games
