// The service and its database agree on the key of the verified-password digests at every start, or
// the start is refused: a lost or another key never sends every owner back to the slow hash unseen,
// and instances with different keys never overwrite each other's digests.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "fixtures/RunningService.h"
#include "fixtures/ScratchDatabase.h"
#include "fixtures/TempDir.h"
#include "service/KeyAgreement.h"
#include "service/SqlDatabase.h"

namespace {

using hw::service::KeyFingerprint;
using hw::service::OpenDatabase;
using hw::service::SqlDatabase;
using hw::service::VerificationKey;

// The table of digests, as the account store makes it before the keys are settled.
constexpr const char* kVerifiedTable =
    "CREATE TABLE IF NOT EXISTS ddns_verified (name VARCHAR(16) PRIMARY KEY, digest VARCHAR(64) NOT NULL)";

VerificationKey KeyOf(char fill) {
  VerificationKey key;
  key.fill(static_cast<unsigned char>(fill));
  return key;
}

// A key file "<fill>.key" of 32 bytes `fill`.
std::string KeyFile(const hwtest::TempDir& folder, char fill) {
  const VerificationKey key = KeyOf(fill);
  const std::string file = folder.Write(std::string(1, fill) + ".key", std::string(key.begin(), key.end()));
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return file;
}

std::string KeptFingerprint(SqlDatabase& db) {
  const auto rows = db.Query("SELECT fingerprint FROM ddns_key");
  return rows.size() == 1 ? rows[0].at(0) : "(" + std::to_string(rows.size()) + " rows)";
}

// The keys' fills ("b", "b after a"), or the refusal's message. A database failure is no refusal
// and goes through.
std::string Settle(SqlDatabase& db, const std::string& keyFile, const std::string& previousKeyFile) {
  try {
    const auto keys = hw::service::SettleKeys(db, keyFile, previousKeyFile);
    const std::string current(1, static_cast<char>(keys.current[0]));
    return keys.previous ? current + " after " + static_cast<char>((*keys.previous)[0]) : current;
  } catch (const hw::service::DatabaseError&) {
    throw;
  } catch (const std::runtime_error& refusal) {
    return refusal.what();
  }
}

// One start after another on one database: what each is answered and which fingerprint the database
// keeps after it.
void EveryStartAgreesOrIsRefused(const std::string& database) {
  hwtest::TempDir folder;
  const std::string a = KeyFile(folder, 'a'), b = KeyFile(folder, 'b'), c = KeyFile(folder, 'c');
  const std::string missing = folder.File("missing.key");
  const std::string otherKey = "the key file " + b + " does not hold the key of this database";
  struct Start {
    const char* what;
    std::string keyFile, previousKeyFile, answer;
    char kept;
  };
  const Start starts[] = {
      {"a new database takes the key file's key", a, "", "a", 'a'},
      {"the same key again", a, "", "a", 'a'},
      {"another key", b, "", otherKey + ": the database's digests are made with another key", 'a'},
      {"another key after a third", b, c, otherKey + " (nor does the previous key file " + c + ")", 'a'},
      {"no key file", missing, "", "the key file " + missing + " is missing, but the database's digests", 'a'},
      {"no previous key file", b, missing, "the previous key file " + missing + " is missing", 'a'},
      {"the key changes", b, a, "b after a", 'b'},
      {"the next instance, told the same", b, a, "b after a", 'b'},
      {"the key before, alone", a, "", "the key file " + a + " does not hold the key of this database", 'b'},
  };
  const auto db = OpenDatabase(database);
  db->Query(kVerifiedTable);
  for (const Start& start : starts) {
    EXPECT_EQ(Settle(*db, start.keyFile, start.previousKeyFile).substr(0, start.answer.size()), start.answer)
        << start.what;
    EXPECT_EQ(KeptFingerprint(*db), KeyFingerprint(KeyOf(start.kept))) << start.what;
  }
  EXPECT_FALSE(std::filesystem::exists(missing)) << "a refused start makes no key file";
}

TEST(KeyAgreement, EveryStartAgreesOrIsRefusedOnSqlite) {
  hwtest::TempDir folder;
  EveryStartAgreesOrIsRefused("sqlite:" + folder.File("dns.db"));
}

TEST(KeyAgreement, EveryStartAgreesOrIsRefusedOnPostgresql) {
  HW_TEST_POSTGRES_OR_SKIP(server);
  const hwtest::ScratchDatabase scratch(server, "hw_key_agreement_");
  EveryStartAgreesOrIsRefused(scratch.connection());
}

// A missing key file is made for a new database only (private to the service's user), and kept by
// the database from then on. A database of an earlier version, with digests and no fingerprint,
// never gets a new key: it takes the key file there is.
TEST(KeyAgreement, OnlyANewDatabaseGetsANewKey) {
  hwtest::TempDir folder;
  const std::string made = folder.File("made.key");
  const auto fresh = OpenDatabase("sqlite:" + folder.File("fresh.db"));
  fresh->Query(kVerifiedTable);
  const auto keys = hw::service::SettleKeys(*fresh, made, "");
  EXPECT_EQ(std::filesystem::status(made).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(KeptFingerprint(*fresh), KeyFingerprint(keys.current));
  EXPECT_EQ(hw::service::SettleKeys(*fresh, made, "").current, keys.current) << "the next start reads it";

  const auto earlier = OpenDatabase("sqlite:" + folder.File("earlier.db"));
  earlier->Query(kVerifiedTable);
  earlier->Query("INSERT INTO ddns_verified (name, digest) VALUES ('alice', 'd1')");
  const std::string missing = folder.File("missing.key");
  const std::string refusal = "the key file " + missing + " is missing, but the database's digests";
  EXPECT_EQ(Settle(*earlier, missing, "").substr(0, refusal.size()), refusal);
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(Settle(*earlier, KeyFile(folder, 'a'), ""), "a");
  EXPECT_EQ(KeptFingerprint(*earlier), KeyFingerprint(KeyOf('a')));
}

// A connection on which another instance settles its key after this one has found the database new
// and before it makes its own: the closest two starts at once can come.
class Overtaken : public SqlDatabase {
 public:
  Overtaken(SqlDatabase& db, std::function<void()> otherStart) : db_(db), otherStart_(std::move(otherStart)) {}
  std::vector<hw::service::SqlRow> Query(const std::string& sql, const std::vector<std::string>& params) override {
    if (otherStart_ && sql.find("ddns_verified") != std::string::npos) std::exchange(otherStart_, nullptr)();
    return db_.Query(sql, params);
  }
  void RunScript(const std::string& script) override { db_.RunScript(script); }
  bool HasTable(const std::string& name) override { return db_.HasTable(name); }
  bool HasColumn(const std::string& table, const std::string& column) override { return db_.HasColumn(table, column); }
  std::string Kind() const override { return db_.Kind(); }

 private:
  SqlDatabase& db_;
  std::function<void()> otherStart_;
};

// Two instances making a key at once for a new database: with one key file (one machine) both end
// with the same key; with a key file each (two machines) the second is refused and its key is not
// the database's.
TEST(KeyAgreement, TwoNewInstancesAtOnceAgreeOrOneIsRefused) {
  struct Case {
    const char* what;
    bool sameFile;
  };
  for (const Case c : {Case{"one key file", true}, Case{"a key file each", false}}) {
    hwtest::TempDir folder;
    const std::string database = "sqlite:" + folder.File("dns.db");
    const std::string first = folder.File("first.key"), second = c.sameFile ? first : folder.File("second.key");
    const auto db = OpenDatabase(database), otherDb = OpenDatabase(database);
    db->Query(kVerifiedTable);
    std::string firstAnswer;
    Overtaken overtaken(*db, [&] { firstAnswer = Settle(*otherDb, first, ""); });
    const std::string secondAnswer = Settle(overtaken, second, "");
    const auto firstKey = hw::service::ReadKeyFile(first);
    ASSERT_TRUE(firstKey) << c.what;
    EXPECT_EQ(firstAnswer, std::string(1, static_cast<char>((*firstKey)[0]))) << c.what;
    EXPECT_EQ(KeptFingerprint(*db), KeyFingerprint(*firstKey)) << c.what;
    const std::string refusal = "the key file " + second + " does not hold the key of this database";
    EXPECT_EQ(secondAnswer.substr(0, refusal.size()), c.sameFile ? firstAnswer : refusal) << c.what;
  }
}

}  // namespace
