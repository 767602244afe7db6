#include "service/AccountStore.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

#include "service/ClientAddress.h"
#include "service/SoaFields.h"
#include "service/SharedBudgets.h"

namespace hw::service {
namespace {

constexpr const char* kAccountsTable =
    "CREATE TABLE IF NOT EXISTS ddns_accounts (name VARCHAR(16) PRIMARY KEY, password_hash TEXT NOT NULL,"
    " machine_id VARCHAR(12) NOT NULL, address VARCHAR(64) NOT NULL, updated BIGINT NOT NULL)";
// The DNS records this service wrote, by the account they belong to: the only ones it ever changes.
constexpr const char* kRecordsTable =
    "CREATE TABLE IF NOT EXISTS ddns_records (record_id BIGINT PRIMARY KEY, account VARCHAR(16) NOT NULL)";
// Every check looks an account's records up by its name; made also in a database of an earlier
// version, which had no such index.
constexpr const char* kRecordsIndex = "CREATE INDEX IF NOT EXISTS ddns_records_account ON ddns_records (account)";
// The digest of each account's password once verified: a check finds it with the account, in every
// instance and after a restart. Made also in a database of an earlier version, which had none.
constexpr const char* kVerifiedTable =
    "CREATE TABLE IF NOT EXISTS ddns_verified (name VARCHAR(16) PRIMARY KEY, digest VARCHAR(64) NOT NULL)";
// When each zone's serial was last raised, in seconds of the wall clock, and whether a change since
// waits for the next rise (1): the instances on one database raise it at most once a second between
// them, and the row's lock orders a change's "owed" against another instance's rise.
constexpr const char* kSerialTable =
    "CREATE TABLE IF NOT EXISTS ddns_serial (zone VARCHAR(255) PRIMARY KEY, raised BIGINT NOT NULL,"
    " owed INTEGER NOT NULL DEFAULT 0)";
// Record changes answered as made but waiting for their account's budget: one address a family
// (4 or 6), for the account as it was last updated ("updated" as in ddns_accounts then), so that a
// later check through any instance, a release or a new registration has the last word.
constexpr const char* kWaitingTable =
    "CREATE TABLE IF NOT EXISTS ddns_waiting (account VARCHAR(16) NOT NULL, family INTEGER NOT NULL,"
    " address VARCHAR(64) NOT NULL, updated BIGINT NOT NULL, PRIMARY KEY (account, family))";
// The budgets that every instance counts together (see SharedBudgets): the failures of slow hashes
// by account and by client, and the record changes by account.
constexpr const char* kBudgetsTable =
    "CREATE TABLE IF NOT EXISTS ddns_budgets (budget VARCHAR(80) PRIMARY KEY, tokens REAL NOT NULL,"
    " updated BIGINT NOT NULL)";
// How often the budgets that are full again are forgotten.
constexpr std::int64_t kBudgetsKeptSeconds = 60;
// Which accounts changed when (in seconds of the wall clock), numbered in the order of their writing:
// every instance forgets what it holds in memory of them (ChangeFeed). Kept for a minute.
constexpr const char* kSqliteChangesTable =
    "CREATE TABLE IF NOT EXISTS ddns_changes (id INTEGER PRIMARY KEY AUTOINCREMENT, account VARCHAR(16) NOT NULL,"
    " at BIGINT NOT NULL)";
constexpr const char* kPostgresChangesTable =
    "CREATE TABLE IF NOT EXISTS ddns_changes (id BIGSERIAL PRIMARY KEY, account VARCHAR(16) NOT NULL, at BIGINT NOT NULL)";
constexpr const char* kChangesIndex = "CREATE INDEX IF NOT EXISTS ddns_changes_at ON ddns_changes (at)";
constexpr std::int64_t kChangesKeptSeconds = 60;
// How long the catch-up's writing of what checks noted (NoteSeen) waits for a connection and a lock.
constexpr std::chrono::milliseconds kSeenWait{100};
// The zones this service made, or was told to adopt.
constexpr const char* kZonesTable = "CREATE TABLE IF NOT EXISTS ddns_zones (name VARCHAR(255) PRIMARY KEY)";

std::string ReadSchema(const std::string& file) {
  std::ifstream in(file);
  if (!in) throw DatabaseError("cannot read the DNS server's schema " + file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An account from the columns name, password_hash, machine_id, address, updated and the digest.
Account AccountOf(const SqlRow& row) { return Account{row[0], row[1], row[2], row[3], std::stoll(row[4]), row[5]}; }

// The record-change budget's key of an account.
std::string RecordChangesOf(const std::string& name) { return "changes " + name; }

std::string FamilyOf(const std::string& address) { return IsIpv6(RecordForm(address)) ? "6" : "4"; }

// Whether the serial may rise in the second $1 ($3: $1 and the skew): a second after the one of the
// last rise, or one so far before it that the clock that raised it must have been stepped back
// since (the serial is a counter, so it never goes back; only its pace follows the clock). Within
// the skew, the instances' clocks are taken to agree (NTP keeps them within milliseconds), and a
// clock a little behind waits rather than raise twice in one second.
constexpr std::int64_t kClockSkewSeconds = 5;
constexpr const char* kLaterSecond = "(raised < $1 OR raised > $3)";

// How many waiting accounts one catch-up looks at: the rest wait for the next second.
constexpr int kWaitingPerCatchUp = 1000;

}  // namespace

template <typename Result>
Result AccountStore::InTransaction(const std::function<Result(SqlDatabase&)>& body, std::chrono::milliseconds wait) {
  Result result{};
  const auto transaction = [&](SqlDatabase& db) {
    db.Query(db.BeginWrite());
    try {
      result = body(db);
      CommitOf(db);
    } catch (...) {
      try {
        if (!db.Broken()) db.Query("ROLLBACK");
      } catch (const DatabaseError&) {
      }
      throw;
    }
  };
  pool_->Run(transaction, wait);
  return result;
}

AccountStore::AccountStore(const std::string& database, Settings settings)
    // SQLite writes one at a time whatever the connections, so one serves the requests there.
    : pool_(DatabasePool::For(database, database.starts_with("sqlite:") ? 1 : settings.connections)),
      feed_(DatabasePool::For(database, 1)),
      kind_(database.starts_with("sqlite:") ? "sqlite" : "postgresql"),
      domainSuffix_(std::move(settings.domainSuffix)),
      zone_(ZoneOf(domainSuffix_)),
      apex_(zone_, std::move(settings.apex), kRecordTtl),
      wallClock_([] { return static_cast<std::int64_t>(std::time(nullptr)); }),
      // The database's own time in whole seconds (on PostgreSQL the moment of the statement, not of
      // its transaction's start).
      databaseNow_(kind_ == "sqlite" ? "CAST(strftime('%s', 'now') AS INTEGER)"
                                     : "CAST(extract(epoch FROM clock_timestamp()) AS BIGINT)"),
      recordChanges_(settings.recordChanges),
      cache_(settings.memoryAccounts),
      changes_(databaseNow_, std::chrono::seconds(kChangesFollowedSeconds)) {}

AccountStore::AccountStore(const std::string& database, const std::string& schemaFile, std::string domainSuffix,
                           bool adoptZone, Budget recordChanges)
    : AccountStore(database, Settings{std::move(domainSuffix), recordChanges}) {
  Open(schemaFile, adoptZone);
}

void AccountStore::Open(const std::string& schemaFile, bool adoptZone) {
  bool made = false;
  pool_->Run([&](SqlDatabase& db) {
    // A database of an earlier version of this service: its zone and its accounts' records are its own.
    const bool earlierVersion = db.HasTable("ddns_accounts") && !db.HasTable("ddns_zones");
    EnsureSchema(db, schemaFile);
    made = EnsureZone(db, adoptZone || earlierVersion);
    if (earlierVersion) ClaimAccountRecords(db);
  });
  // The name servers and the SOA's names as this start was told: secondaries follow a change.
  InWriteTransaction([&](SqlDatabase& db) {
    if (apex_.Write(db, zoneId_) && !made) RaiseSerial(db);
  });
  followedAt_ = SteadyClock::now().time_since_epoch().count();
}

void AccountStore::WithConnection(const std::function<void(SqlDatabase&)>& work) { pool_->Run(work); }

void AccountStore::InWriteTransaction(const std::function<void(SqlDatabase&)>& body) {
  InTransaction<bool>([&](SqlDatabase& db) {
    body(db);
    return true;
  });
}

void AccountStore::EnsureSchema(SqlDatabase& db, const std::string& schemaFile) {
  if (!db.HasTable("domains")) db.RunScript(ReadSchema(schemaFile));
  if (db.HasTable("ddns_changes") && !db.HasColumn("ddns_changes", "id")) NumberChanges(db);
  for (const char* statement : {kAccountsTable, kRecordsTable, kRecordsIndex, kZonesTable, kVerifiedTable, kSerialTable,
                                kind_ == "sqlite" ? kSqliteChangesTable : kPostgresChangesTable, kChangesIndex,
                                kWaitingTable, kBudgetsTable, ApexRecords::kTable})
    db.Query(statement);
  // The serial's table of the version before "owed" (its other column is as it was).
  if (!db.HasColumn("ddns_serial", "owed")) db.Query("ALTER TABLE ddns_serial ADD COLUMN owed INTEGER NOT NULL DEFAULT 0");
}

// The change feed of a version before its rows were numbered. On PostgreSQL the rows are numbered
// where they stand, and the instances of that version go on writing rows that the column numbers.
// SQLite numbers only a table made so: its rows, of the last minute, move into a new one at once.
void AccountStore::NumberChanges(SqlDatabase& db) {
  if (kind_ != "sqlite") {
    db.Query("ALTER TABLE ddns_changes ADD COLUMN IF NOT EXISTS id BIGSERIAL PRIMARY KEY");
    return;
  }
  db.Query("BEGIN IMMEDIATE");
  try {
    // Another instance that started at the same time may have numbered it while this one waited.
    if (db.HasColumn("ddns_changes", "id")) {
      db.Query("COMMIT");
      return;
    }
    db.Query("ALTER TABLE ddns_changes RENAME TO ddns_changes_unnumbered");
    db.Query("DROP INDEX IF EXISTS ddns_changes_at");
    db.Query(kSqliteChangesTable);
    db.Query("INSERT INTO ddns_changes (account, at) SELECT account, at FROM ddns_changes_unnumbered ORDER BY at");
    db.Query("DROP TABLE ddns_changes_unnumbered");
    db.Query("COMMIT");
  } catch (...) {
    db.Query("ROLLBACK");
    throw;
  }
}

bool AccountStore::EnsureZone(SqlDatabase& db, bool adopt) {
  auto rows = db.Query("SELECT id FROM domains WHERE name = $1", {zone_});
  const bool made = rows.empty();
  if (made) {
    db.Query("INSERT INTO domains (name, type) VALUES ($1, 'NATIVE')", {zone_});
    rows = db.Query("SELECT id FROM domains WHERE name = $1", {zone_});
    apex_.AddSoa(db, rows.at(0).at(0));
    apex_.Write(db, rows.at(0).at(0));  // at once: no moment without its name servers
    adopt = true;
  }
  if (db.Query("SELECT 1 FROM ddns_zones WHERE name = $1", {zone_}).empty()) {
    if (!adopt)
      throw DatabaseError("the zone " + zone_ +
                          " exists but was not made by this service; start it with --adopt-zone to work in it"
                          " (its records stay untouched, only its SOA serial follows the changes)");
    db.Query("INSERT INTO ddns_zones (name) VALUES ($1)", {zone_});
  }
  zoneId_ = rows.at(0).at(0);
  db.Query("INSERT INTO ddns_serial (zone, raised) VALUES ($1, 0) ON CONFLICT DO NOTHING", {zone_});
  return made;
}

void AccountStore::ClaimAccountRecords(SqlDatabase& db) {
  db.Query(
      "INSERT INTO ddns_records (record_id, account) SELECT r.id, a.name FROM records r JOIN ddns_accounts a"
      " ON r.name = a.name || $2 WHERE r.domain_id = $1 AND r.type IN ('A', 'AAAA')",
      {zoneId_, domainSuffix_});
}

std::optional<Account> AccountStore::Find(const std::string& name) {
  std::optional<Account> found;
  pool_->Run([&](SqlDatabase& db) {
    const auto rows = db.Query(
        "SELECT a.name, a.password_hash, a.machine_id, a.address, a.updated, v.digest FROM ddns_accounts a"
        " LEFT JOIN ddns_verified v ON v.name = a.name WHERE a.name = $1",
        {name});
    found = rows.empty() ? std::nullopt : std::optional(AccountOf(rows.front()));
  });
  return found;
}

std::int64_t AccountStore::Count() {
  std::int64_t count = 0;
  pool_->Run([&](SqlDatabase& db) { count = std::stoll(db.Query("SELECT count(*) FROM ddns_accounts").at(0).at(0)); });
  return count;
}

bool AccountStore::IsTakenIn(SqlDatabase& db, const std::string& name) {
  // A name that holds records of someone else's (an administrator's www, say) is taken too.
  return !db.Query("SELECT 1 FROM ddns_accounts WHERE name = $1", {name}).empty() ||
         !db.Query("SELECT 1 FROM records WHERE domain_id = $1 AND name = $2", {zoneId_, HostName(name)}).empty();
}

bool AccountStore::IsTaken(const std::string& name) {
  bool taken = false;
  pool_->Run([&](SqlDatabase& db) { taken = IsTakenIn(db, name); });
  return taken;
}

void AccountStore::RememberVerified(const Account& authorised, const std::string& digest) {
  cache_.Forget(authorised.name);  // the next change or read puts it back with its digest
  // One statement that may be repeated: written twice, it is as written once.
  pool_->Run([&](SqlDatabase& db) {
    db.Query(
        "INSERT INTO ddns_verified (name, digest) SELECT name, $3 FROM ddns_accounts WHERE name = $1"
        " AND password_hash = $2 ON CONFLICT (name) DO UPDATE SET digest = excluded.digest",
        {authorised.name, authorised.passwordHash, digest});
  });
}

bool AccountStore::Create(const Account& account) {
  return InTransaction<bool>([&](SqlDatabase& db) {
    if (IsTakenIn(db, account.name)) return false;
    // The loser of two registrations at once (two instances on one PostgreSQL) is simply refused.
    const auto inserted = db.Query(
        "INSERT INTO ddns_accounts (name, password_hash, machine_id, address, updated) VALUES ($1, $2, $3, $4, $5)"
        " ON CONFLICT DO NOTHING RETURNING name",
        {account.name, account.passwordHash, account.machineId, account.address, std::to_string(account.updated)});
    if (inserted.empty()) return false;
    // What an account of this name left without a release of ours goes with it.
    db.Query("DELETE FROM ddns_verified WHERE name = $1", {account.name});
    db.Query("DELETE FROM ddns_waiting WHERE account = $1", {account.name});
    if (!account.verifiedDigest.empty())
      db.Query("INSERT INTO ddns_verified (name, digest) VALUES ($1, $2)", {account.name, account.verifiedDigest});
    WriteRecord(db, account.name, account.address);
    RaiseSerial(db);
    Announce(db, account.name);
    return true;
  });
}

bool AccountStore::ChangesNothing(const Account& authorised, const std::vector<std::string>& addresses) {
  bool unchanged = false;
  pool_->Run([&](SqlDatabase& db) {
    unchanged = !db.Query("SELECT 1 FROM ddns_accounts WHERE name = $1 AND password_hash = $2 AND machine_id = $3",
                          {authorised.name, authorised.passwordHash, authorised.machineId})
                     .empty() &&
                db.Query("SELECT 1 FROM ddns_waiting WHERE account = $1", {authorised.name}).empty() &&
                std::none_of(addresses.begin(), addresses.end(),
                             [&](const std::string& address) { return RecordDiffers(db, authorised.name, address); });
  });
  return unchanged;
}

AddressChange AccountStore::SetAddresses(const Account& authorised, const std::vector<std::string>& addresses,
                                         const std::string& from, std::int64_t time) {
  // The usual check, as one from memory: a write lock held elsewhere (a backup, an operator's shell)
  // holds up only the checks that change something, also for an account memory does not hold.
  if (ChangesNothing(authorised, addresses)) {
    NoteSeen(authorised, from, time);
    Remember(authorised);
    return AddressChange::Unchanged;
  }
  struct Outcome {
    AddressChange change = AddressChange::Unchanged;
    bool waiting = false;  // a change of the account's waits for its budget
  };
  const Outcome outcome = InTransaction<Outcome>([&](SqlDatabase& db) {
    // Only the account row that was authorised: released (or registered anew) meanwhile, it is gone.
    const auto rows = db.Query(
        "UPDATE ddns_accounts SET address = $1, updated = $2 WHERE name = $3 AND password_hash = $4"
        " AND machine_id = $5 RETURNING name",
        {from, std::to_string(time), authorised.name, authorised.passwordHash, authorised.machineId});
    if (rows.empty()) return Outcome{AddressChange::AccountGone, false};
    std::vector<std::string> changing;
    for (const std::string& address : addresses)
      if (RecordDiffers(db, authorised.name, address)) changing.push_back(address);
    // Beyond the budget (all instances' changes count): answered as it will be, once CatchUp writes it.
    const bool beyond = !changing.empty() && !TakeFrom(db, RecordChangesOf(authorised.name), recordChanges_, BudgetClockMs());
    const bool waiting = Wait(db, authorised, addresses, beyond ? changing : std::vector<std::string>{}, time);
    if (changing.empty()) return Outcome{AddressChange::Unchanged, waiting};
    if (!beyond) {
      for (const std::string& address : changing) WriteRecord(db, authorised.name, address);
      RaiseSerial(db);
    }
    // Also for a change that waits: other instances then answer its checks through the database.
    Announce(db, authorised.name);
    return Outcome{AddressChange::Changed, waiting};
  });
  // In memory only while nothing waits for it: a check from the old address must not be answered
  // "unchanged" from memory while a change to another one is still to be written.
  if (outcome.change == AddressChange::AccountGone || outcome.waiting) cache_.Forget(authorised.name);
  else Remember(authorised);
  return outcome.change;
}

bool AccountStore::Wait(SqlDatabase& db, const Account& authorised, const std::vector<std::string>& addresses,
                        const std::vector<std::string>& beyond, std::int64_t time) {
  const std::string name = authorised.name, updated = std::to_string(time);
  for (const std::string& address : addresses)
    db.Query("DELETE FROM ddns_waiting WHERE account = $1 AND family = $2", {name, FamilyOf(address)});
  db.Query("UPDATE ddns_waiting SET updated = $2 WHERE account = $1", {name, updated});
  for (const std::string& address : beyond)
    db.Query("INSERT INTO ddns_waiting (account, family, address, updated) VALUES ($1, $2, $3, $4)",
             {name, FamilyOf(address), address, updated});
  return !db.Query("SELECT 1 FROM ddns_waiting WHERE account = $1", {name}).empty();
}

// After the change is committed, so a failure here must not fail the answer: memory is only a short
// way, and without it the account's next check takes the way through the database.
void AccountStore::Remember(const Account& authorised) {
  CachedAccount entry{authorised, {}, {}};
  const auto readAt = AccountCache::Clock::now();
  try {
    pool_->Run([&](SqlDatabase& db) {
      for (const SqlRow& row : db.Query("SELECT r.type, r.content FROM records r JOIN ddns_records d ON d.record_id = r.id"
                                        " WHERE d.account = $1",
                                        {authorised.name}))
        (row.at(0) == "AAAA" ? entry.recordAaaa : entry.recordA) = row.at(1);
    });
  } catch (const DatabaseError&) {
    cache_.Forget(authorised.name);
    return;
  }
  cache_.Put(entry, readAt);  // refused when not of the compact form: its checks take the database
}

// The accounts read after the last name of the batch before, along the primary key, and then the
// records of the same range of names in one scan of their index (a third of the cost of looking up
// each account's records): each batch costs what it reads, whatever the total. An account changed and
// announced by the feed while it was read is not put back (AccountCache::Put).
std::optional<std::string> AccountStore::WarmUpBatch(const std::string& after) {
  // No more than there is room for: a full memory would make room by sending the first ones away.
  const std::size_t room = cache_.Capacity() - std::min(cache_.Size(), cache_.Capacity());
  if (room == 0) return std::nullopt;
  std::vector<SqlRow> accounts, records;
  const auto readAt = AccountCache::Clock::now();
  pool_->Run([&](SqlDatabase& db) {
    accounts = db.Query(
        "SELECT a.name, a.password_hash, a.machine_id, a.address, a.updated, v.digest"
        " FROM ddns_accounts a JOIN ddns_verified v ON v.name = a.name"
        " WHERE a.name > $1 AND NOT EXISTS (SELECT 1 FROM ddns_waiting w WHERE w.account = a.name)"
        " ORDER BY a.name LIMIT $2",
        {after, std::to_string(std::min(kWarmUpBatch, room))});
    records.clear();
    if (!accounts.empty())
      records = db.Query("SELECT d.account, r.type, r.content FROM ddns_records d JOIN records r ON r.id = d.record_id"
                         " WHERE d.account > $1 AND d.account <= $2",
                         {after, accounts.back().at(0)});
  });
  if (accounts.empty()) return std::nullopt;
  std::unordered_map<std::string, CachedAccount> batch;
  for (const SqlRow& row : accounts) batch.emplace(row.at(0), CachedAccount{AccountOf(row), {}, {}});
  for (const SqlRow& row : records)
    if (const auto found = batch.find(row.at(0)); found != batch.end())
      (row.at(1) == "AAAA" ? found->second.recordAaaa : found->second.recordA) = row.at(2);
  for (const auto& [name, entry] : batch) cache_.Put(entry, readAt);
  return accounts.back().at(0);
}

std::size_t AccountStore::WarmUp(std::string after, const std::function<bool()>& stop) {
  while (cache_.Size() < cache_.Capacity() && !stop()) {
    auto last = WarmUpBatch(after);
    if (!last) break;
    after = std::move(*last);
  }
  return cache_.Size();
}

void AccountStore::Announce(SqlDatabase& db, const std::string& name) {
  cache_.Forget(name);
  db.Query("INSERT INTO ddns_changes (account, at) VALUES ($1, " + databaseNow_ + ")", {name});
}

void AccountStore::NoteSeen(const Account& authorised, const std::string& from, std::int64_t time) {
  const std::lock_guard lock(seenMutex_);
  seen_.insert_or_assign(authorised.name, Seen{authorised, from, time});
}

void AccountStore::WriteSeen(std::chrono::milliseconds wait) {
  std::unordered_map<std::string, Seen> batch;
  {
    const std::lock_guard lock(seenMutex_);
    batch.swap(seen_);
  }
  if (batch.empty()) return;
  try {
    InTransaction<bool>(
        [&](SqlDatabase& db) {
          for (const auto& [name, seen] : batch)
            db.Query(
                "UPDATE ddns_accounts SET address = $1, updated = $2 WHERE name = $3 AND password_hash = $4"
                " AND machine_id = $5 AND updated <= $2",
                {seen.from, std::to_string(seen.time), name, seen.authorised.passwordHash, seen.authorised.machineId});
          return true;
        },
        wait);
  } catch (...) {
    // Kept for the next try; what was noted since is newer and wins.
    const std::lock_guard lock(seenMutex_);
    seen_.merge(batch);
    throw;
  }
}

void AccountStore::FollowChanges() {
  // Memory is right for as long as the feed is read: a write lock held elsewhere does not stop the
  // reading (SQLite's WAL, and every PostgreSQL lock but ACCESS EXCLUSIVE let reads through). Not
  // followed for as long as the feed looks back (the database gone for a while, or this instance
  // held up): changes of other instances may have been missed, so memory answers nothing it holds.
  // Also on SQLite, where one instance alone would stay right: two may share the file (a restart
  // that overlaps the old one), and neither can tell that it is alone.
  const auto followed = SteadyClock::now();
  if (!Following(std::chrono::seconds(kChangesFollowedSeconds))) {
    cache_.ForgetAll();
    changes_.Restart();
  }
  feed_->Run([&](SqlDatabase& db) {
    for (const std::string& name : changes_.Read(db, followed)) cache_.Forget(name);
  });
  followedAt_ = followed.time_since_epoch().count();
  const std::int64_t now = wallClock_();
  if (now - prunedAt_ >= kChangesKeptSeconds) {
    feed_->Run([&](SqlDatabase& db) {
      db.Query("DELETE FROM ddns_changes WHERE at < " + databaseNow_ + " - $1", {std::to_string(kChangesKeptSeconds)});
    });
    prunedAt_ = now;
  }
}

bool AccountStore::Following(std::chrono::milliseconds within) const {
  return SteadyClock::now() - SteadyClock::time_point(SteadyClock::duration(followedAt_.load())) < within;
}

void AccountStore::Remove(const Account& authorised) {
  InTransaction<bool>([&](SqlDatabase& db) {
    if (db.Query("DELETE FROM ddns_accounts WHERE name = $1 AND password_hash = $2 AND machine_id = $3 RETURNING name",
                 {authorised.name, authorised.passwordHash, authorised.machineId})
            .empty())
      return false;  // gone already
    db.Query("DELETE FROM ddns_verified WHERE name = $1", {authorised.name});
    db.Query("DELETE FROM ddns_waiting WHERE account = $1", {authorised.name});
    RemoveRecords(db, authorised.name);
    RaiseSerial(db);
    Announce(db, authorised.name);
    return true;
  });
}

void AccountStore::RemoveRecords(SqlDatabase& db, const std::string& name) {
  db.Query("DELETE FROM records WHERE id IN (SELECT record_id FROM ddns_records WHERE account = $1)", {name});
  db.Query("DELETE FROM ddns_records WHERE account = $1", {name});
}

bool AccountStore::RecordDiffers(SqlDatabase& db, const std::string& name, const std::string& address) {
  const std::string content = RecordForm(address);
  const auto current = db.Query(
      "SELECT r.content FROM records r JOIN ddns_records d ON d.record_id = r.id WHERE d.account = $1 AND r.type = $2",
      {name, IsIpv6(content) ? "AAAA" : "A"});
  return !(current.size() == 1 && current.front().at(0) == content);
}

bool AccountStore::WriteRecord(SqlDatabase& db, const std::string& name, const std::string& address) {
  const std::string content = RecordForm(address);
  const char* type = IsIpv6(content) ? "AAAA" : "A";
  // Compared with the record itself, not with the last address of either family: a machine that
  // checks over both families in turn changes nothing.
  const auto current = db.Query(
      "SELECT r.id, r.content FROM records r JOIN ddns_records d ON d.record_id = r.id"
      " WHERE d.account = $1 AND r.type = $2",
      {name, type});
  if (current.size() == 1 && current.front().at(1) == content) return false;
  for (const SqlRow& row : current) {
    db.Query("DELETE FROM records WHERE id = $1", {row.at(0)});
    db.Query("DELETE FROM ddns_records WHERE record_id = $1", {row.at(0)});
  }
  db.Query("INSERT INTO ddns_records (record_id, account) VALUES ($1, $2)",
           {AddRecord(db, zoneId_, HostName(name), type, content, kRecordTtl), name});
  return true;
}

void AccountStore::BumpSerial(SqlDatabase& db) {
  // The row is locked first (a write that changes nothing), so that changes made at once by two
  // instances each raise the serial, one after the other.
  db.Query("UPDATE records SET content = content WHERE domain_id = $1 AND type = 'SOA'", {zoneId_});
  for (const SqlRow& row : db.Query("SELECT id, content FROM records WHERE domain_id = $1 AND type = 'SOA'", {zoneId_}))
    if (const auto next = WithNextSerial(row.at(1)))
      db.Query("UPDATE records SET content = $1 WHERE id = $2", {*next, row.at(0)});
}

// Within the change's transaction. A rise clears what was owed: every change committed before it is
// covered. Otherwise the change is owed a rise; on PostgreSQL that write waits for a rise under way
// elsewhere to commit, so an owed change is never taken for covered by a rise that came before it.
void AccountStore::RaiseSerial(SqlDatabase& db) {
  const std::int64_t now = wallClock_();
  if (!db.Query("UPDATE ddns_serial SET raised = $1, owed = 0 WHERE zone = $2 AND " + std::string(kLaterSecond) +
                    " RETURNING zone",
                {std::to_string(now), zone_, std::to_string(now + kClockSkewSeconds)})
           .empty())
    BumpSerial(db);
  else
    db.Query("UPDATE ddns_serial SET owed = 1 WHERE zone = $1", {zone_});
}

// What any instance owed, in a later second. The flag is in the database: a restart or a failed
// transaction loses nothing, and whichever instance comes first raises it.
void AccountStore::CatchUpSerial() {
  // Read first: nothing owed, the usual case, takes no write lock.
  bool owed = false;
  pool_->Run([&](SqlDatabase& db) {
    owed = !db.Query("SELECT 1 FROM ddns_serial WHERE zone = $1 AND owed = 1", {zone_}).empty();
  });
  if (!owed) return;
  InTransaction<bool>([&](SqlDatabase& db) {
    const std::int64_t now = wallClock_();
    if (!db.Query("UPDATE ddns_serial SET raised = $1, owed = 0 WHERE zone = $2 AND owed = 1 AND " +
                      std::string(kLaterSecond) + " RETURNING zone",
                  {std::to_string(now), zone_, std::to_string(now + kClockSkewSeconds)})
             .empty())
      BumpSerial(db);
    return true;
  });
}

void AccountStore::WriteWaitingRecords(bool all) {
  std::vector<std::string> names;
  pool_->Run([&](SqlDatabase& db) {
    names.clear();
    for (const SqlRow& row : db.Query("SELECT DISTINCT account FROM ddns_waiting ORDER BY account LIMIT $1",
                                      {std::to_string(kWaitingPerCatchUp)}))
      names.push_back(row.at(0));
  });
  for (const std::string& name : names)
    InTransaction<bool>([&](SqlDatabase& db) { return WriteWaitingRecordsOf(db, name, all); });
}

// Only while the account is as it was when the change waited: another instance's later check (a
// newer "updated"), a release or a new registration has the last word. The account's row is locked
// first, as an update locks it, so that an update and this writing come one after the other and two
// instances never write one change twice.
bool AccountStore::WriteWaitingRecordsOf(SqlDatabase& db, const std::string& name, bool all) {
  db.Query("UPDATE ddns_accounts SET updated = updated WHERE name = $1", {name});
  if (!all && !TakeFrom(db, RecordChangesOf(name), recordChanges_, BudgetClockMs())) return false;
  const auto rows = db.Query(
      "SELECT w.address FROM ddns_waiting w JOIN ddns_accounts a ON a.name = w.account AND a.updated = w.updated"
      " WHERE w.account = $1",
      {name});
  db.Query("DELETE FROM ddns_waiting WHERE account = $1", {name});
  bool changed = false;
  for (const SqlRow& row : rows) changed = WriteRecord(db, name, row.at(0)) || changed;
  if (changed) RaiseSerial(db);
  Announce(db, name);
  return changed;
}

void AccountStore::CatchUp() {
  // What checks noted can wait for the next catch-up, so it holds a connection (on SQLite the only
  // one) only a moment while another program holds the write lock: the checks that only read go on.
  WriteSeen(kSeenWait);
  WriteWaitingRecords(false);
  CatchUpSerial();
  const std::int64_t now = wallClock_();
  if (now - budgetsForgottenAt_ >= kBudgetsKeptSeconds) {
    pool_->Run([](SqlDatabase& db) { ForgetFullBudgets(db); });
    budgetsForgottenAt_ = now;
  }
}

void AccountStore::Flush() {
  WriteWaitingRecords(true);  // first: their clients were told "changed"
  WriteSeen();
}

std::size_t AccountStore::WaitingChanges() {
  std::size_t count = 0;
  pool_->Run([&](SqlDatabase& db) {
    count = std::stoull(db.Query("SELECT count(*) FROM ddns_waiting").at(0).at(0));
  });
  return count;
}

}  // namespace hw::service
