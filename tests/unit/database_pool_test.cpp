// The service's pool of database connections when a connection breaks under a piece of work: work
// that left nothing behind runs again on a new connection; work whose COMMIT was under way never
// does, as its outcome is unknown.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fixtures/TempDir.h"
#include "service/DatabasePool.h"
#include "service/SqlDatabase.h"

namespace {

using hw::service::DatabaseError;
using hw::service::SqlDatabase;
using hw::service::SqlRow;

// A connection that breaks at the first statement that begins with `breakAt`: before sending it, or,
// with `sent`, once the server has done it (its reply lost on the way), as a cut connection does.
class BreakingConnection : public SqlDatabase {
 public:
  BreakingConnection(std::unique_ptr<SqlDatabase> db, std::string breakAt, bool sent)
      : db_(std::move(db)), breakAt_(std::move(breakAt)), sent_(sent) {}
  std::vector<SqlRow> Query(const std::string& sql, const std::vector<std::string>& params) override {
    if (broken_) throw DatabaseError("no connection to the server", DatabaseError::Kind::Lost);
    if (!sql.starts_with(breakAt_)) return db_->Query(sql, params);
    if (sent_) db_->Query(sql, params);
    broken_ = true;
    throw DatabaseError("server closed the connection unexpectedly", DatabaseError::Kind::Lost);
  }
  void RunScript(const std::string& script) override { db_->RunScript(script); }
  bool HasTable(const std::string& name) override { return db_->HasTable(name); }
  bool HasColumn(const std::string& table, const std::string& column) override { return db_->HasColumn(table, column); }
  std::string Kind() const override { return db_->Kind(); }
  bool Broken() const override { return broken_; }

 private:
  std::unique_ptr<SqlDatabase> db_;
  std::string breakAt_;
  bool sent_;
  bool broken_ = false;
};

TEST(DatabasePool, ABrokenConnectionRunsTheWorkAgainOnlyBeforeItsCommit) {
  const std::string unknown =
      "the connection to the database broke during COMMIT, so whether the change was kept is unknown:"
      " server closed the connection unexpectedly";
  struct Case {
    const char* what;
    const char* breakAt;
    bool sent;
    int runs;             // how often the work ran
    std::string failure;  // what the caller is told; empty: done
    const char* rows;     // rows written in the end
  };
  const Case cases[] = {
      {"before the INSERT", "INSERT", false, 2, "", "1"},
      {"the COMMIT lost on its way", "COMMIT", false, 1, unknown, "0"},
      {"the COMMIT done, its reply lost", "COMMIT", true, 1, unknown, "1"},
  };
  for (const Case& c : cases) {
    hwtest::TempDir folder;
    const std::string database = "sqlite:" + folder.File("pool.db");
    hw::service::OpenDatabase(database)->Query("CREATE TABLE changes (id INTEGER)");
    int connections = 0;
    hw::service::DatabasePool pool(
        [&]() -> std::unique_ptr<SqlDatabase> {
          auto db = hw::service::OpenDatabase(database);
          if (connections++ > 0) return db;
          return std::make_unique<BreakingConnection>(std::move(db), c.breakAt, c.sent);
        },
        1);
    int runs = 0;
    std::string failure;
    try {
      pool.Run([&](SqlDatabase& db) {
        ++runs;
        db.Query("BEGIN");
        db.Query("INSERT INTO changes (id) VALUES (1)");
        hw::service::CommitOf(db);
      });
    } catch (const DatabaseError& error) {
      failure = error.what();
      EXPECT_EQ(error.kind(), DatabaseError::Kind::Statement) << c.what << ": never tried again by a caller either";
    }
    EXPECT_EQ(runs, c.runs) << c.what;
    EXPECT_EQ(failure, c.failure) << c.what;
    std::string rows;
    pool.Run([&](SqlDatabase& db) { rows = db.Query("SELECT count(*) FROM changes").at(0).at(0); });
    EXPECT_EQ(rows, c.rows) << c.what << ": done at most once";
    EXPECT_EQ(connections, 2) << c.what << ": the broken connection was made again";
  }
}

}  // namespace
