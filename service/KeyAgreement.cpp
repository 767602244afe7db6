#include "service/KeyAgreement.h"

#include <sodium.h>

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "service/ServiceLog.h"
#include "service/VerifiedPasswords.h"

namespace hw::service {
namespace {

// One row: the fingerprint of the key the database's digests are made with.
constexpr const char* kKeyTable =
    "CREATE TABLE IF NOT EXISTS ddns_key (id INTEGER PRIMARY KEY CHECK (id = 1), fingerprint VARCHAR(64) NOT NULL)";
// No digest of a password is made of it: their text begins with a stored hash ("$argon2id$...").
constexpr const char* kFingerprintText = "hostwarden-service: the key of the verified-password digests";

void Log(const std::string& line) { LogLine("%s", line.c_str()); }

std::optional<std::string> StoredFingerprint(SqlDatabase& db) {
  const auto rows = db.Query("SELECT fingerprint FROM ddns_key WHERE id = 1");
  if (rows.empty()) return std::nullopt;
  return rows.front().at(0);
}

// Stores the fingerprint unless another instance stored one first; the one the database keeps.
std::string StoreFingerprint(SqlDatabase& db, const std::string& fingerprint) {
  db.Query("INSERT INTO ddns_key (id, fingerprint) VALUES (1, $1) ON CONFLICT DO NOTHING", {fingerprint});
  return StoredFingerprint(db).value_or("");
}

// Only from the fingerprint named: of instances changing the key at once, none undoes another's.
std::string ReplaceFingerprint(SqlDatabase& db, const std::string& from, const std::string& to) {
  db.Query("UPDATE ddns_key SET fingerprint = $2 WHERE id = 1 AND fingerprint = $1", {from, to});
  return StoredFingerprint(db).value_or("");
}

bool HoldsDigests(SqlDatabase& db) {
  return db.HasTable("ddns_verified") && !db.Query("SELECT 1 FROM ddns_verified LIMIT 1").empty();
}

std::runtime_error OtherKey(const std::string& keyFile, const std::string& previousKeyFile) {
  const std::string previous =
      previousKeyFile.empty() ? "" : " (nor does the previous key file " + previousKeyFile + ")";
  return std::runtime_error("the key file " + keyFile + " does not hold the key of this database" + previous +
                            ": the database's digests are made with another key. Start with the database's key"
                            " file (copy it from an instance that runs on this database), or, to change the key,"
                            " give the database's key file as --previous-key-file");
}

std::runtime_error MissingKey(const std::string& keyFile) {
  return std::runtime_error("the key file " + keyFile +
                            " is missing, but the database's digests were made with a key: put that key file back"
                            " (copy it from an instance that runs on this database, or from a backup); a new key is"
                            " made only for a new database");
}

VerificationKey PreviousKey(const std::string& file) {
  const auto key = ReadKeyFile(file);
  if (!key)
    throw std::runtime_error("the previous key file " + file +
                             " is missing: give the key file the database's digests were made with, or leave"
                             " --previous-key-file out");
  return *key;
}

// The key file's key, when the database's fingerprint is its own or becomes it.
VerificationKey AgreeOnKey(SqlDatabase& db, const std::string& keyFile, const VerificationKey& key,
                           const std::string& previousKeyFile, const std::optional<VerificationKey>& previous) {
  const std::string fingerprint = KeyFingerprint(key);
  std::optional<std::string> stored = StoredFingerprint(db);
  if (!stored) {
    if (HoldsDigests(db))
      Log("the database kept no fingerprint of its key (an earlier version's); from now on it keeps the one of " +
          keyFile);
    stored = StoreFingerprint(db, fingerprint);
  }
  if (*stored != fingerprint && previous && *stored == KeyFingerprint(*previous)) {
    stored = ReplaceFingerprint(db, *stored, fingerprint);
    if (*stored == fingerprint)
      Log("the database's key is now the one of " + keyFile + ", no longer the one of " + previousKeyFile);
  }
  if (*stored != fingerprint) throw OtherKey(keyFile, previousKeyFile);
  return key;
}

// A new key for a new database; refused where digests or a fingerprint show that it had one.
VerificationKey FirstKey(SqlDatabase& db, const std::string& keyFile) {
  if (StoredFingerprint(db) || HoldsDigests(db)) throw MissingKey(keyFile);
  const VerificationKey key = MakeKeyFile(keyFile);
  if (StoreFingerprint(db, KeyFingerprint(key)) != KeyFingerprint(key)) throw OtherKey(keyFile, "");
  Log("a new database, with the key made in " + keyFile);
  return key;
}

}  // namespace

std::string KeyFingerprint(const VerificationKey& key) { return KeyedDigest(key, kFingerprintText); }

VerificationKeys SettleKeys(SqlDatabase& db, const std::string& keyFile, const std::string& previousKeyFile) {
  if (sodium_init() < 0) throw std::runtime_error("the password hash library cannot start");
  db.Query(kKeyTable);
  std::optional<VerificationKey> previous;
  if (!previousKeyFile.empty()) previous = PreviousKey(previousKeyFile);
  const auto key = ReadKeyFile(keyFile);
  return {key ? AgreeOnKey(db, keyFile, *key, previousKeyFile, previous) : FirstKey(db, keyFile), previous};
}

}  // namespace hw::service
