// The reference service through faults of what it depends on: a database that is not there yet, its
// connections ended under it, a kill while changes wait, an SQLite file locked by another program, a
// clock stepped back; and what it tells systemd meanwhile.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "ddns/Envelope.h"
#include "fixtures/CommitCuttingProxy.h"
#include "fixtures/NotifySocket.h"
#include "fixtures/RunningService.h"
#include "fixtures/ScratchDatabase.h"
#include "fixtures/TempDir.h"
#include "service/SqlDatabase.h"

namespace {

using namespace std::chrono_literals;
using hwtest::NotifySocket;
using hwtest::RunningService;
using hwtest::WaitUntil;
using Clock = std::chrono::steady_clock;

constexpr const char* kMachine = "0011223344AA";
constexpr const char* kProxy = "127.0.0.2";

// The account's post through the trusted proxy (from 127.0.0.2, naming `client`), password
// "secret1": the reply without its trailer, or the HTTP status when it is no 200.
std::string PostFor(const RunningService& service, const char* path, const std::string& name,
                    const std::string& client) {
  httplib::Client http("127.0.0.1", service.port());
  http.set_interface(kProxy);
  const auto result = http.Post(path, {{"X-Forwarded-For", client}}, hw::BuildEnvelope(name, "secret1", kMachine),
                                "application/x-www-form-urlencoded");
  if (!result) return "(no reply)";
  if (result->status != 200) return std::to_string(result->status);
  const std::string& body = result->body;
  const bool trailer = std::string(path) == "/fo.php" && (body.starts_with("##") || body.starts_with("**"));
  return trailer ? body.substr(0, body.size() - 7) : body;
}

std::string RecordOf(const std::string& database, const std::string& name) {
  const auto rows = hw::service::OpenDatabase(database)->Query(
      "SELECT content FROM records WHERE name = $1 AND type = 'A'", {name + ".hostwarden.test"});
  return rows.empty() ? std::string("(none)") : rows.front().at(0);
}

std::uint64_t SerialOf(const std::string& database) {
  std::istringstream fields(
      hw::service::OpenDatabase(database)->Query("SELECT content FROM records WHERE type = 'SOA'").at(0).at(0));
  std::string skip;
  std::uint64_t serial = 0;
  fields >> skip >> skip >> serial;
  return serial;
}

// Started before its database exists, the service listens, says it lives and is not ready, and
// answers what needs the accounts with 503; once the database is there it opens it by itself.
TEST(ServiceFaults, WaitsForADatabaseThatIsNotThereYet) {
  HW_TEST_POSTGRES_OR_SKIP(server);
  std::optional<hwtest::ScratchDatabase> later;  // made while the service waits; dropped after it
  const std::string database = server + " dbname=hw_late_" + std::to_string(::getpid());
  RunningService service(database, {"--trusted-proxy", kProxy}, {}, false);
  EXPECT_EQ(service.StatusOf("/healthz"), 200);
  EXPECT_EQ(service.StatusOf("/ready"), 503);
  EXPECT_EQ(PostFor(service, "/sj.php", "lateacct", "203.0.113.1"), "503");
  EXPECT_TRUE(WaitUntil(
      [&] { return service.Log().find("waiting for the database: cannot connect to PostgreSQL") != std::string::npos; },
      10s))
      << service.Log();
  later.emplace(server, "hw_late_");
  ASSERT_TRUE(WaitUntil([&] { return service.StatusOf("/ready") == 200; }, 30s)) << service.Log();
  EXPECT_EQ(PostFor(service, "/sj.php", "lateacct", "203.0.113.1"), "##lateacct.hostwarden.test now points to 203.0.113.1");
}

// Every connection of the service ended by the server (as an administrator or a restart does): the
// next request is answered on a new connection as if nothing happened, time after time.
TEST(ServiceFaults, ConnectionsEndedUnderTheServiceAreMadeAgain) {
  HW_TEST_POSTGRES_OR_SKIP(server);
  const hwtest::ScratchDatabase scratch(server, "hw_ended_");
  const std::string application = "hw_ended_" + std::to_string(::getpid());
  const std::string database = scratch.connection() + " application_name=" + application;
  {
    RunningService service(database, {"--trusted-proxy", kProxy});
    ASSERT_EQ(PostFor(service, "/sj.php", "ended", "203.0.113.1").substr(0, 2), "##");
    const auto admin = hw::service::OpenDatabase(server);
    for (int round = 2; round <= 4; ++round) {
      const auto ended = admin->Query(
          "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = $1", {application});
      ASSERT_FALSE(ended.empty()) << "round " << round << ": the service had no connection to end";
      const std::string address = "203.0.113." + std::to_string(round);
      EXPECT_EQ(PostFor(service, "/fo.php", "ended", address), "**" + address) << "round " << round;
      EXPECT_EQ(RecordOf(database, "ended"), address) << "round " << round;
    }
    EXPECT_TRUE(WaitUntil([&] { return service.StatusOf("/ready") == 200; }, 10s)) << service.Log();
  }
}

// The value of a keyword in a PostgreSQL connection string of the test's ("host=/tmp/... port=5433"):
// its last one, as the last one counts.
std::string ValueIn(const std::string& connection, const std::string& keyword) {
  std::istringstream words(connection);
  std::string word, value;
  while (words >> word)
    if (word.starts_with(keyword + "=")) value = word.substr(keyword.size() + 1);
  return value;
}

// A COMMIT whose reply never came may have been done: its work is not run again (that would answer
// a registration that was made "taken", and a change that was made "unchanged"); the client gets 503,
// the log says that the outcome is unknown, and the client's own retry gets the answer it is owed.
TEST(ServiceFaults, ACommitCutOffFromItsReplyIsNotRunAgain) {
  HW_TEST_POSTGRES_OR_SKIP(server);
  const hwtest::ScratchDatabase scratch(server, "hw_cut_");
  const hwtest::TempDir sockets;
  hwtest::CommitCuttingProxy proxy(ValueIn(server, "host") + "/.s.PGSQL." + ValueIn(server, "port"), sockets.path());
  RunningService service(scratch.connection() + " host=" + sockets.path(), {"--trusted-proxy", kProxy});
  struct Step {
    const char* what;
    const char* marker;  // a statement of the transaction whose COMMIT is cut off
    const char* path;
    const char* client;
    const char* retried;  // the answer to the client's retry
  };
  const Step steps[] = {
      {"a registration", "INSERT INTO ddns_accounts", "/sj.php", "203.0.113.1",
       "##unsure.hostwarden.test now points to 203.0.113.1"},
      {"a change of address", "UPDATE ddns_accounts SET address", "/fo.php", "203.0.113.2", "##203.0.113.2"},
  };
  int cuts = 0;
  for (const Step& step : steps) {
    proxy.CutCommitAfter(step.marker);
    EXPECT_EQ(PostFor(service, step.path, "unsure", step.client), "503") << step.what;
    EXPECT_EQ(proxy.Cuts(), ++cuts) << step.what;
    EXPECT_EQ(RecordOf(scratch.connection(), "unsure"), step.client) << step.what << ": the COMMIT was done";
    EXPECT_NE(service.Log().find(std::string("POST ") + step.path +
                                 ": the connection to the database broke during COMMIT, so whether the change was"
                                 " kept is unknown"),
              std::string::npos)
        << service.Log();
    EXPECT_EQ(PostFor(service, step.path, "unsure", step.client), step.retried) << step.what << ": the retry";
  }
}

// A check beyond the record budget is answered "changed" and waits: in the database, so that a
// kill of the service loses nothing it answered, and the next start writes it.
TEST(ServiceFaults, ChangesWaitingBeyondTheBudgetOutliveAKill) {
  hwtest::TempDir data;
  const std::string database = "sqlite:" + data.File("dns.db");
  const std::vector<std::string> arguments = {"--trusted-proxy", kProxy, "--record-changes", "1"};
  {
    RunningService service(database, arguments);
    ASSERT_EQ(PostFor(service, "/sj.php", "waiter", "203.0.113.1").substr(0, 2), "##");
    ASSERT_EQ(PostFor(service, "/fo.php", "waiter", "203.0.113.2"), "**203.0.113.2") << "within the budget";
    ASSERT_EQ(PostFor(service, "/fo.php", "waiter", "203.0.113.3"), "**203.0.113.3") << "beyond it: waits";
    service.Signal(SIGKILL);
    ASSERT_TRUE(service.WaitForExit(10s).has_value());
  }
  EXPECT_EQ(RecordOf(database, "waiter"), "203.0.113.2");
  // The budget is the database's too, so the change follows when it allows: at once with a larger one
  // (at the old one, within the minute).
  RunningService restarted(database, {"--trusted-proxy", kProxy, "--record-changes", "1000"});
  EXPECT_TRUE(WaitUntil([&] { return RecordOf(database, "waiter") == "203.0.113.3"; }, 10s))
      << RecordOf(database, "waiter") << "\n" << restarted.Log();
}

// Another program holds a write lock (a backup, an operator's shell): checks that change nothing go
// on, whether memory holds their account or not, and one that must write gets 503 within about a
// second instead of holding a worker; once the lock goes, it is written. Memory may lose an account
// at any time (the change feed's reading of its registration, which may come late, forgets it), so
// a case where it never holds the one checked: room for one account, and two checked in turn.
struct LockCase {
  const char* what;
  std::vector<std::string> names;  // checked in turn
  std::vector<std::string> arguments;
};
const LockCase kLockCases[] = {
    {"memory may hold the account", {"locked"}, {"--trusted-proxy", kProxy}},
    {"memory never holds the account checked",
     {"lockedone", "lockedtwo"},
     {"--trusted-proxy", kProxy, "--memory-accounts", "1"}},
};

// `lock` takes the lock and gives back what lets it go.
void ALockHeldElsewhereHoldsOnlyWhatMustWrite(const LockCase& with, const std::string& database,
                                              const std::function<std::function<void()>()>& lock) {
  constexpr int kChecksWhileLocked = 20;
  RunningService service(database, with.arguments);
  for (const std::string& name : with.names) {
    ASSERT_EQ(PostFor(service, "/sj.php", name, "203.0.113.1").substr(0, 2), "##") << with.what;
    ASSERT_EQ(PostFor(service, "/fo.php", name, "203.0.113.1"), "##203.0.113.1") << with.what;
  }
  const std::function<void()> unlock = lock();
  for (int check = 0; check < kChecksWhileLocked; ++check)
    EXPECT_EQ(PostFor(service, "/fo.php", with.names[check % with.names.size()], "203.0.113.1"), "##203.0.113.1")
        << with.what << ": unchanged check " << check << " while the lock is held";
  const std::string& name = with.names.front();
  const auto began = Clock::now();
  EXPECT_EQ(PostFor(service, "/fo.php", name, "203.0.113.9"), "503") << with.what << ": a change while locked";
  EXPECT_LT(Clock::now() - began, 5s) << "SQLite's wait used to be 5 s a statement, PostgreSQL's for ever";
  unlock();
  EXPECT_EQ(PostFor(service, "/fo.php", name, "203.0.113.9"), "**203.0.113.9") << with.what << "\n" << service.Log();
}

TEST(ServiceFaults, ALockedSqliteFileHoldsOnlyWhatMustWrite) {
  for (const LockCase& with : kLockCases) {
    hwtest::TempDir data;
    const std::string file = data.File("dns.db");
    ALockHeldElsewhereHoldsOnlyWhatMustWrite(with, "sqlite:" + file, [&] {
      sqlite3* other = nullptr;
      sqlite3_open(file.c_str(), &other);
      EXPECT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
      return [other] {
        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
      };
    });
  }
}

TEST(ServiceFaults, APostgresqlTableLockedElsewhereHoldsOnlyWhatMustWrite) {
  HW_TEST_POSTGRES_OR_SKIP(server);
  for (const LockCase& with : kLockCases) {
    const hwtest::ScratchDatabase scratch(server, "hw_locked_");
    std::shared_ptr<hw::service::SqlDatabase> other = hw::service::OpenDatabase(scratch.connection());
    ALockHeldElsewhereHoldsOnlyWhatMustWrite(with, scratch.connection(), [&] {
      other->Query("BEGIN");
      other->Query("LOCK TABLE ddns_accounts IN EXCLUSIVE MODE");  // reads go on, writes wait
      return [&] { other->Query("ROLLBACK"); };
    });
    other.reset();
  }
}

// The service's clock stepped back an hour (as a wrong NTP server or an operator might): the next
// change still raises the zone's serial, so that secondaries follow.
TEST(ServiceFaults, AClockSteppedBackStillRaisesTheSerial) {
  const std::string faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  if (::access(faketime.c_str(), R_OK) != 0) {
    if (std::getenv("HOSTWARDEN_TEST_REQUIRE_SERVERS")) FAIL() << "the test command installs libfaketime";
    GTEST_SKIP() << "no libfaketime";
  }
  hwtest::TempDir data;
  const std::string database = "sqlite:" + data.File("dns.db");
  {
    RunningService service(database, {"--trusted-proxy", kProxy});
    ASSERT_EQ(PostFor(service, "/sj.php", "stepped", "203.0.113.1").substr(0, 2), "##");
  }
  RunningService stepped(database, {"--trusted-proxy", kProxy},
                         {{"LD_PRELOAD", faketime},
                          {"FAKETIME", "-1h"},
                          {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                          // The sanitized build's runtime must come first, which a preload is not.
                          {"ASAN_OPTIONS", "detect_leaks=1:verify_asan_link_order=0"}});
  const std::uint64_t serial = SerialOf(database);
  ASSERT_EQ(PostFor(stepped, "/fo.php", "stepped", "203.0.113.2"), "**203.0.113.2");
  EXPECT_EQ(SerialOf(database), serial + 1) << stepped.Log();
}

// Under systemd (Type=notify, WatchdogSec=): READY=1 once the database is reached, then the
// watchdog's notices, which stop while the database work is wedged (its server's processes stopped:
// statements that never return, where a server that is down fails them at once) and come back when it
// goes on, so that systemd restarts only a service that is stuck.
TEST(ServiceSystemd, ReadyOnceReachedAndTheWatchdogOnlyWhileTheDatabaseWorkGoesOn) {
  HW_TEST_POSTGRES_OR_SKIP(server);
  const hwtest::ScratchDatabase scratch(server, "hw_watchdog_");
  const std::string application = "hw_watchdog_" + std::to_string(::getpid());
  hwtest::TempDir folder;
  NotifySocket notices(folder.File("notify"));
  RunningService service(scratch.connection() + " application_name=" + application, {},
                         {{"NOTIFY_SOCKET", notices.path()}, {"WATCHDOG_USEC", "600000"}});
  EXPECT_TRUE(notices.Awaits("READY=1", 10s));
  EXPECT_TRUE(notices.Awaits("WATCHDOG=1", 5s));
  std::vector<int> backends;
  for (const auto& row : hw::service::OpenDatabase(server)->Query(
           "SELECT pid FROM pg_stat_activity WHERE application_name = $1", {application}))
    backends.push_back(std::stoi(row.at(0)));
  ASSERT_FALSE(backends.empty());
  for (const int pid : backends) ASSERT_EQ(::kill(pid, SIGSTOP), 0) << "backend " << pid;
  notices.Awaits("(nothing)", 1s);  // what was on its way before
  EXPECT_FALSE(notices.Awaits("WATCHDOG=1", 2s)) << "the feed has not come back for 2 s, over three periods";
  for (const int pid : backends) ::kill(pid, SIGCONT);
  EXPECT_TRUE(notices.Awaits("WATCHDOG=1", 5s));
}

}  // namespace
