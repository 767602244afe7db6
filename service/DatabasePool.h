#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service/SqlDatabase.h"

namespace hw::service {

// A few connections to one database, each lent to one piece of work at a time. A connection that
// broke is dropped, with those idle beside it (a restarted server broke them all), and made again
// when next needed. While the server cannot be reached, attempts are spaced out, from 100 ms
// doubling up to 3 s, each a quarter more or less at random so that many instances do not knock all
// at once; work that needs a connection meanwhile fails at once, with the reason of the last attempt.
class DatabasePool {
 public:
  using Clock = std::chrono::steady_clock;
  using Connect = std::function<std::unique_ptr<SqlDatabase>()>;
  static constexpr std::chrono::milliseconds kFirstBackoff{100};
  static constexpr std::chrono::milliseconds kLongestBackoff{3000};
  // How long a piece of work waits for a free connection and for a lock held elsewhere, unless told
  // otherwise: a client waits no longer than this for a database that is busy.
  static constexpr std::chrono::milliseconds kWait{1000};

  DatabasePool(Connect connect, std::size_t size);
  // The pool of OpenDatabase(target): "sqlite:<file>" or a PostgreSQL connection string.
  static std::unique_ptr<DatabasePool> For(const std::string& target, std::size_t size);

  // Runs the work on a connection (DatabaseError of the kind Busy when none comes free within
  // `wait`). A failure of the kind Lost or Conflict is tried once more, Lost on a new connection:
  // the work must have left nothing behind when it fails so (reads, a transaction before its
  // COMMIT; see CommitOf). A connection found broken after a failure of another kind is dropped,
  // and the work is not run again.
  void Run(const std::function<void(SqlDatabase&)>& work, std::chrono::milliseconds wait = kWait);

 private:
  std::unique_ptr<SqlDatabase> Borrow(Clock::time_point deadline);
  void GiveBack(std::unique_ptr<SqlDatabase> connection, bool lost);
  std::unique_ptr<SqlDatabase> MakeConnection();
  void Reached();
  void Missed(const std::string& reason);

  Connect connect_;
  std::size_t size_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<SqlDatabase>> idle_;
  std::size_t lent_ = 0;
  // While the server cannot be reached: why, and when the next attempt may be made.
  std::string unreachable_;
  std::chrono::milliseconds backoff_{0};
  Clock::time_point nextAttempt_{};
};

// Runs COMMIT: a connection lost while it runs leaves the outcome unknown, so that failure is of the
// kind Statement (never tried again, never answered as done), with a message that says so.
void CommitOf(SqlDatabase& db);

}  // namespace hw::service
