// The change feed read from where it was left: each change is read once, a change whose id was
// skipped (its transaction committed after a later one was read) is still read while the feed looks
// back, and a feed of a version before its rows were numbered is numbered on start, on SQLite and on
// PostgreSQL.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "fixtures/RunningService.h"
#include "fixtures/ScratchDatabase.h"
#include "fixtures/TempDir.h"
#include "service/AccountStore.h"
#include "service/ChangeFeed.h"
#include "service/SqlDatabase.h"

namespace {

using hw::service::AccountStore;
using hw::service::ChangeFeed;
using hw::service::OpenDatabase;
using hwtest::ScratchDatabase;
using Names = std::vector<std::string>;
using std::chrono::seconds;

constexpr const char* kSqliteSchema = "/usr/share/pdns-backend-sqlite3/schema/schema.sqlite3.sql";
constexpr const char* kPostgresSchema = "/usr/share/pdns-backend-pgsql/schema/schema.pgsql.sql";
const auto kStart = std::chrono::steady_clock::time_point(std::chrono::hours(1));

std::string DatabaseNow(const std::string& connection) {
  return connection.starts_with("sqlite:") ? "CAST(strftime('%s', 'now') AS INTEGER)"
                                           : "CAST(extract(epoch FROM clock_timestamp()) AS BIGINT)";
}

Names Sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

// A change written now, with the id given (as its transaction took it).
void Announce(hw::service::SqlDatabase& db, const std::string& connection, int id, const std::string& name) {
  db.Query("INSERT INTO ddns_changes (id, account, at) VALUES ($1, $2, " + DatabaseNow(connection) + ")",
           {std::to_string(id), name});
}

void ReadsEachChangeOnceAndTheSkippedOnesLate(const std::string& connection, const char* schema) {
  AccountStore(connection, schema, ".hostwarden.test");
  const auto db = OpenDatabase(connection);
  db->Query("INSERT INTO ddns_changes (id, account, at) VALUES (1, 'old', 0)");  // long before the window
  Announce(*db, connection, 2, "alice");
  ChangeFeed feed(DatabaseNow(connection), seconds(5));
  EXPECT_EQ(feed.Read(*db, kStart), Names{"alice"}) << "the first reading: the window";
  EXPECT_EQ(feed.Read(*db, kStart), Names{}) << "read once";
  Announce(*db, connection, 3, "bob");
  Announce(*db, connection, 6, "carol");  // 4 and 5 are not committed yet
  EXPECT_EQ(Sorted(feed.Read(*db, kStart + seconds(1))), (Names{"bob", "carol"}));
  Announce(*db, connection, 5, "dave");
  EXPECT_EQ(feed.Read(*db, kStart + seconds(2)), Names{"dave"}) << "committed after a later one was read";
  EXPECT_EQ(feed.Read(*db, kStart + seconds(3)), Names{});
  Announce(*db, connection, 4, "erin");
  EXPECT_EQ(feed.Read(*db, kStart + seconds(6)), Names{}) << "later than the feed looks back: never written";

  // Restarted (the feed went unread too long): the window again, and on from its last row.
  feed.Restart();
  EXPECT_EQ(Sorted(feed.Read(*db, kStart + seconds(7))), (Names{"alice", "bob", "carol", "dave", "erin"}));
  Announce(*db, connection, 7, "frank");
  EXPECT_EQ(feed.Read(*db, kStart + seconds(7)), Names{"frank"});
  db->Query("DELETE FROM ddns_changes");
  feed.Restart();
  EXPECT_EQ(feed.Read(*db, kStart + seconds(8)), Names{}) << "an empty window";
  Announce(*db, connection, 8, "gina");
  EXPECT_EQ(feed.Read(*db, kStart + seconds(8)), Names{"gina"}) << "on from an empty feed";
}

// A connection on which another instance commits a change right after the first statement.
class CommittedAfterTheFirstStatement : public hw::service::SqlDatabase {
 public:
  CommittedAfterTheFirstStatement(hw::service::SqlDatabase& db, std::function<void()> commit)
      : db_(db), commit_(std::move(commit)) {}
  std::vector<hw::service::SqlRow> Query(const std::string& sql, const std::vector<std::string>& params) override {
    auto rows = db_.Query(sql, params);
    if (commit_) std::exchange(commit_, nullptr)();
    return rows;
  }
  void RunScript(const std::string& script) override { db_.RunScript(script); }
  bool HasTable(const std::string& name) override { return db_.HasTable(name); }
  bool HasColumn(const std::string& table, const std::string& column) override { return db_.HasColumn(table, column); }
  std::string Kind() const override { return db_.Kind(); }

 private:
  hw::service::SqlDatabase& db_;
  std::function<void()> commit_;
};

// What commits around a reading of the window is read later: a change committed right after it, and
// one whose id was taken before the window's first row's, while the feed looks back; and ids far
// below the first row (their rows gone by) do not send every reading back to the window.
void ReadsWhatCommitsAroundAReadingOfTheWindow(const std::string& connection, const char* schema) {
  AccountStore(connection, schema, ".hostwarden.test");
  const auto db = OpenDatabase(connection);
  db->Query("INSERT INTO ddns_changes (id, account, at) VALUES (1, 'old', 0)");
  {
    ChangeFeed feed(DatabaseNow(connection), seconds(5));
    CommittedAfterTheFirstStatement racing(*db, [&] { Announce(*db, connection, 2, "alice"); });
    EXPECT_EQ(feed.Read(racing, kStart), Names{}) << "an empty window";
    EXPECT_EQ(feed.Read(*db, kStart), Names{"alice"}) << "committed right after the window was read";
  }
  db->Query("DELETE FROM ddns_changes WHERE id > 1");
  Announce(*db, connection, 5, "dave");  // 2 to 4 are not committed yet
  ChangeFeed feed(DatabaseNow(connection), seconds(5));
  EXPECT_EQ(feed.Read(*db, kStart), Names{"dave"});
  Announce(*db, connection, 4, "carol");
  EXPECT_EQ(feed.Read(*db, kStart + seconds(1)), Names{"carol"}) << "its id taken before the window's first row's";
  Announce(*db, connection, 3, "bob");
  EXPECT_EQ(feed.Read(*db, kStart + seconds(6)), Names{}) << "later than the feed looks back";

  db->Query("DELETE FROM ddns_changes");
  Announce(*db, connection, 100000, "erin");
  feed.Restart();
  EXPECT_EQ(feed.Read(*db, kStart + seconds(7)), Names{"erin"});
  EXPECT_EQ(feed.Read(*db, kStart + seconds(7)), Names{}) << "read once, not the window again";
  Announce(*db, connection, 100000 - ChangeFeed::kLookedForBelowWindow, "frank");
  Announce(*db, connection, 100000 - ChangeFeed::kLookedForBelowWindow - 1, "gina");
  EXPECT_EQ(feed.Read(*db, kStart + seconds(8)), Names{"frank"}) << "only the nearest ids below are looked for";
}

// The feed of the version before its rows were numbered: its rows are kept, and rows written as
// that version writes them (an instance not yet upgraded) are numbered and read.
void NumbersTheFeedOfAnEarlierVersion(const std::string& connection, const char* schema) {
  AccountStore(connection, schema, ".hostwarden.test");
  const auto db = OpenDatabase(connection);
  db->Query("DROP TABLE ddns_changes");
  db->Query("CREATE TABLE ddns_changes (account VARCHAR(16) NOT NULL, at BIGINT NOT NULL)");
  db->Query("INSERT INTO ddns_changes (account, at) VALUES ('alice', " + DatabaseNow(connection) + ")");
  AccountStore(connection, schema, ".hostwarden.test");
  AccountStore(connection, schema, ".hostwarden.test");  // numbered once, not again
  ChangeFeed feed(DatabaseNow(connection), seconds(5));
  EXPECT_EQ(feed.Read(*db, kStart), Names{"alice"});
  db->Query("INSERT INTO ddns_changes (account, at) VALUES ('bob', " + DatabaseNow(connection) + ")");
  EXPECT_EQ(feed.Read(*db, kStart), Names{"bob"});
  db->Query("DELETE FROM ddns_changes");
  db->Query("INSERT INTO ddns_changes (account, at) VALUES ('carol', " + DatabaseNow(connection) + ")");
  EXPECT_EQ(feed.Read(*db, kStart), Names{"carol"}) << "an id is never taken twice, even once the table emptied";
}

TEST(ChangeFeed, OnSqlite) {
  hwtest::TempDir folder;
  ReadsEachChangeOnceAndTheSkippedOnesLate("sqlite:" + folder.File("feed.db"), kSqliteSchema);
  ReadsWhatCommitsAroundAReadingOfTheWindow("sqlite:" + folder.File("around.db"), kSqliteSchema);
  NumbersTheFeedOfAnEarlierVersion("sqlite:" + folder.File("earlier.db"), kSqliteSchema);
}

TEST(ChangeFeed, OnPostgresql) {
  HW_TEST_POSTGRES_OR_SKIP(server);
  {
    const ScratchDatabase scratch(server, "hw_feed_");
    ReadsEachChangeOnceAndTheSkippedOnesLate(scratch.connection(), kPostgresSchema);
  }
  {
    const ScratchDatabase scratch(server, "hw_feed_around_");
    ReadsWhatCommitsAroundAReadingOfTheWindow(scratch.connection(), kPostgresSchema);
  }
  const ScratchDatabase scratch(server, "hw_feed_earlier_");
  NumbersTheFeedOfAnEarlierVersion(scratch.connection(), kPostgresSchema);
}

}  // namespace
