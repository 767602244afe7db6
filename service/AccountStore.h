#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <optional>
#include <string>
#include <vector>

#include "service/Account.h"
#include "service/AccountCache.h"
#include "service/ApexRecords.h"
#include "service/ChangeFeed.h"
#include "service/DatabasePool.h"
#include "service/SqlDatabase.h"
#include "service/TokenBuckets.h"

namespace hw::service {

enum class AddressChange { Unchanged, Changed, AccountGone };

// The accounts and their DNS records, in the database that the DNS server reads: every account has
// an A record, an AAAA record or both, named <account><suffix> in the zone of the suffix, with a
// short time to live. Each record follows the updates over its own family only, so that a machine
// reached over both keeps both. The service changes only the records it wrote (it keeps their ids)
// and, of an SOA it did not write, only the serial. Every change of an account and of its record is
// one transaction.
//
// Changes raise the zone's SOA serial, so that secondaries follow, at most once a second for the
// whole zone, however many changes and instances there are: the first change of a second raises it,
// and a later one leaves it to CatchUp in the next second. An account's records change at most
// kRecordChanges at once and then once every kRecordChangeEvery: a check beyond that is answered as
// it would be, its change waits in the database (an answer given is never only in memory), and its
// record is written by CatchUp once the account may change again.
//
// The database is reached through a few connections, each made again by itself when it breaks;
// every piece of work that did nothing lasting when its connection broke is tried once more, and a
// change whose COMMIT was under way when it broke is never answered as done.
//
// The accounts checked lately are kept in memory as well (Cached), for checks answered without the
// database: the store keeps them right for its own changes at once, and for another instance's
// within a tenth of a second through the change feed (FollowChanges). Where and when such a check
// came from is written a second later by CatchUp, many at once (NoteSeen).
class AccountStore {
 public:
  static constexpr int kRecordTtl = 60;
  // How far back the first reading of the change feed looks, and how long a change may take from its
  // writing to its commit and still be caught.
  static constexpr std::int64_t kChangesFollowedSeconds = 5;
  // Unless the service is told otherwise (--record-changes).
  static constexpr double kRecordChanges = 4;
  static constexpr std::chrono::seconds kRecordChangeEvery{15};
  // Connections to the database, unless told otherwise (--database-connections): the workers that
  // answer from the accounts are one per core and mostly quick, the catch-up is one more; four let
  // reads go on beside a slow write and beside a connection being made again, and two instances
  // with PowerDNS stay far below a small server's hundred connections. The change feed has one
  // more of its own, so that requests never hold it up.
  static constexpr std::size_t kConnections = 4;

  struct Settings {
    std::string domainSuffix = ".hostwarden.test";
    Budget recordChanges{kRecordChanges, kRecordChangeEvery};
    std::size_t connections = kConnections;
    std::size_t memoryAccounts = AccountCache::kDefaultCapacity;  // at most this many in memory
    ZoneApex apex{};  // the zone's name servers and hostmaster
  };

  // The store on `database` ("sqlite:<file>" or a PostgreSQL connection string); nothing is read or
  // written before Open.
  AccountStore(const std::string& database, Settings settings);
  // The same, opened at once.
  AccountStore(const std::string& database, const std::string& schemaFile, std::string domainSuffix,
               bool adoptZone = false, Budget recordChanges = {kRecordChanges, kRecordChangeEvery});

  // Makes the DNS server's tables (from its backend's schema file) and the service's own when they
  // are missing, and the zone with its SOA and NS records; then brings the SOA, NS and glue records
  // that the service wrote to the settings' apex (ApexRecords), refused there as ApexRecords says. A zone that exists but was not made by
  // the service is refused (DatabaseError) unless `adoptZone`. Throws DatabaseError of the kind
  // Lost or Busy while the database cannot be reached or is locked: the start-up tries again.
  void Open(const std::string& schemaFile, bool adoptZone);
  // Runs the work on a connection of the store's (the start-up's own checks, the shared budgets).
  void WithConnection(const std::function<void(SqlDatabase&)>& work);
  // Runs the body in one write transaction on a connection of the store's, as the store's own
  // changes run: tried once more when the connection broke before its COMMIT.
  void InWriteTransaction(const std::function<void(SqlDatabase&)>& body);

  std::optional<Account> Find(const std::string& name);
  std::int64_t Count();
  // Whether the name is taken, by an account or by records that are not the service's.
  bool IsTaken(const std::string& name);
  // False when the name is taken. The record of the address's family points at the account's
  // address at once; the account's verified digest, when given, is kept with it.
  bool Create(const Account& account);
  // Keeps the digest of a password just verified for the account as it was authorised (nothing when
  // its password has changed or it is gone meanwhile).
  void RememberVerified(const Account& authorised, const std::string& digest);
  // Records where a query came from and when, for the account as it was authorised (name, password
  // hash and machine), and points the account's record of each address's family at that address
  // (one address a family); the records of the other family stay. Changed when any record changed
  // or waits to (beyond the account's budget: kept in the database, written by CatchUp); AccountGone,
  // with nothing written, when that account is no longer there. A check that changes nothing takes
  // no write lock: where and when it came from is noted as for a check from memory (NoteSeen).
  AddressChange SetAddresses(const Account& authorised, const std::vector<std::string>& addresses,
                             const std::string& from, std::int64_t time);
  // The account as it was authorised and its records go.
  void Remove(const Account& authorised);

  std::string HostName(const std::string& name) const { return name + domainSuffix_; }

  // Raises the serial for the changes that their own second could not, and writes the records that
  // waited for their account's budget (whichever instance's they are); the service's upkeep calls it
  // about once a second.
  void CatchUp();
  // Record changes waiting for their account's budget, in the database.
  std::size_t WaitingChanges();
  // Before the service ends: writes what checks from memory noted and every waiting record change,
  // whatever the budget (their clients were told "changed"). What cannot be written now stays: the
  // waiting changes in the database, for the next start or another instance; a serial still owed
  // likewise.
  void Flush();

  // The account as the last read or change left it, when it is in memory.
  std::optional<CachedAccount> Cached(const std::string& name) const { return cache_.Get(name); }
  // Reads the accounts with a verified password into memory, a batch at a time in the order of their
  // names after `after`, until memory is full, none are left or `stop` says so between two batches;
  // returns how many are in memory. A service just started thus answers their checks from memory;
  // meanwhile the checks of the others take the database.
  std::size_t WarmUp(std::string after, const std::function<bool()>& stop);
  // One batch of that, after the name `after`: the last name read, or nothing when none are left or
  // memory is full.
  std::optional<std::string> WarmUpBatch(const std::string& after);
  // Small enough that a batch holds a connection (on SQLite the only one) for a few tens of milliseconds.
  static constexpr std::size_t kWarmUpBatch = 5000;
  // A check of the account as cached came from `from` at `time`: written by the next CatchUp.
  void NoteSeen(const Account& authorised, const std::string& from, std::int64_t time);
  // Forgets the accounts in memory that any instance changed since the last reading (ChangeFeed).
  void FollowChanges();
  // Whether the change feed was read within the last `within`: memory is as fresh as the database.
  bool Following(std::chrono::milliseconds within) const;
  // The wall clock in seconds that paces the serial (the system's unless a test sets another).
  void UseClock(std::function<std::int64_t()> clock) { wallClock_ = std::move(clock); }
 private:
  using SteadyClock = std::chrono::steady_clock;
  void EnsureSchema(SqlDatabase& db, const std::string& schemaFile);
  // Whether the zone was made now.
  bool EnsureZone(SqlDatabase& db, bool adopt);
  void NumberChanges(SqlDatabase& db);
  void ClaimAccountRecords(SqlDatabase& db);
  // Points the account's record of the address's family at it; false when it did already.
  bool WriteRecord(SqlDatabase& db, const std::string& name, const std::string& address);
  bool RecordDiffers(SqlDatabase& db, const std::string& name, const std::string& address);
  // Whether the account as authorised is there, nothing of it waits, and its records hold every
  // address already: read only, so it goes on while another program holds the write lock.
  bool ChangesNothing(const Account& authorised, const std::vector<std::string>& addresses);
  bool IsTakenIn(SqlDatabase& db, const std::string& name);
  void RemoveRecords(SqlDatabase& db, const std::string& name);
  void BumpSerial(SqlDatabase& db);
  // Raises the serial unless it was raised this second already; then CatchUp does.
  void RaiseSerial(SqlDatabase& db);
  void CatchUpSerial();
  // The changes waiting for the account's budget are written when the budget allows (or `all`).
  void WriteWaitingRecords(bool all);
  bool WriteWaitingRecordsOf(SqlDatabase& db, const std::string& name, bool all);
  // Within an update's transaction: its addresses take the place of any that wait for the same
  // families, and `beyond` (over the budget) wait; whether anything waits for the account now.
  bool Wait(SqlDatabase& db, const Account& authorised, const std::vector<std::string>& addresses,
            const std::vector<std::string>& beyond, std::int64_t time);
  // Writes what checks noted; `wait` bounds the waits for a connection and for a lock.
  void WriteSeen(std::chrono::milliseconds wait = DatabasePool::kWait);
  // Tells every instance (through the change feed) that the account changed.
  void Announce(SqlDatabase& db, const std::string& name);
  // Puts the account as authorised and its records as they are now into memory.
  void Remember(const Account& authorised);
  // Runs the body in one write transaction, tried once more when the connection broke before its
  // COMMIT; rolled back when it throws. `wait` bounds the waits for a connection and for a lock.
  template <typename Result>
  Result InTransaction(const std::function<Result(SqlDatabase&)>& body,
                       std::chrono::milliseconds wait = DatabasePool::kWait);

  std::unique_ptr<DatabasePool> pool_;
  std::unique_ptr<DatabasePool> feed_;  // the change feed's own connection
  std::string kind_;                    // "sqlite" or "postgresql"
  std::string domainSuffix_;  // ".hostwarden.test"
  std::string zone_;          // "hostwarden.test"
  ApexRecords apex_;
  std::string zoneId_;        // set by Open
  std::function<std::int64_t()> wallClock_;
  std::string databaseNow_;  // SQL for the database's clock, in seconds
  Budget recordChanges_;  // by account, counted by every instance together
  AccountCache cache_;
  ChangeFeed changes_;  // read by FollowChanges only
  std::mutex seenMutex_;  // apart from the database: checks from memory never wait for it
  struct Seen {
    Account authorised;
    std::string from;
    std::int64_t time = 0;
  };
  std::unordered_map<std::string, Seen> seen_;
  std::int64_t prunedAt_ = 0;  // when the change feed was last cut short
  std::int64_t budgetsForgottenAt_ = 0;  // when the full budgets were last forgotten
  // When it was last read whole (steady clock ticks); memory is as fresh as the database when the
  // store opens.
  std::atomic<SteadyClock::rep> followedAt_{0};
};

}  // namespace hw::service
