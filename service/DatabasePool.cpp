/*
 * Lends connections from a bounded pool to pieces of work and takes them back, dropping broken
 * ones and spacing out connection attempts while the server cannot be reached. Run borrows a
 * connection under one deadline, waits for locks, runs the work and returns the connection. Borrow
 * counts a lend under the mutex, then reuses an idle connection or makes one outside the lock;
 * GiveBack undoes that count and wakes one waiter. MakeConnection refuses at once while the
 * backoff set by Missed has not passed, and Reached clears it after a successful connect.
 */
#include "service/DatabasePool.h"
#include "service/ServiceLog.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace hw::service {

using Kind = DatabaseError::Kind;

// A size of zero becomes one, so the wait in Borrow for lent_ < size_ can succeed at all.
DatabasePool::DatabasePool(Connect connect, std::size_t size) : connect_(std::move(connect)), size_(std::max<std::size_t>(1, size)) {}

std::unique_ptr<DatabasePool> DatabasePool::For(const std::string& target, std::size_t size) {
  return std::make_unique<DatabasePool>([target] { return OpenDatabase(target); }, size);
}

void DatabasePool::Run(const std::function<void(SqlDatabase&)>& work, std::chrono::milliseconds wait) {
  const Clock::time_point deadline = Clock::now() + wait;
  for (int attempt = 0;; ++attempt) {
    // Borrow runs before the try, so a Busy failure or a refusal during the backoff leaves Run at
    // once and is never retried.
    std::unique_ptr<SqlDatabase> connection = Borrow(deadline);
    try {
      connection->WaitForLocksUntil(deadline);
      work(*connection);
      GiveBack(std::move(connection), false);
      return;
    } catch (const DatabaseError& failure) {
      // A broken connection is dropped whatever the failure, but only the failure's kind says whether
      // the work may run again: a COMMIT whose connection broke fails as a Statement (CommitOf), and
      // running its work again could do twice what may have been done once.
      const bool again = failure.kind() == Kind::Lost || failure.kind() == Kind::Conflict;
      const bool lost = failure.kind() == Kind::Lost || connection->Broken();
      GiveBack(std::move(connection), lost);
      // The error leaves only after GiveBack has counted the slot back; attempt 0 may run again,
      // attempt 1 never does.
      if (attempt > 0 || !again) throw;
    } catch (...) {
      const bool lost = connection->Broken();
      GiveBack(std::move(connection), lost);
      throw;
    }
  }
}

std::unique_ptr<SqlDatabase> DatabasePool::Borrow(Clock::time_point deadline) {
  std::unique_ptr<SqlDatabase> connection;
  {
    std::unique_lock lock(mutex_);
    if (!freed_.wait_until(lock, deadline, [this] { return lent_ < size_; }))
      throw DatabaseError("all " + std::to_string(size_) + " connections to the database are busy", Kind::Busy);
    // The slot is counted before the lock is released, so connections made outside it never exceed
    // size_; a failed connect returns the slot through GiveBack with no connection.
    ++lent_;
    if (!idle_.empty()) {
      connection = std::move(idle_.back());
      idle_.pop_back();
      return connection;
    }
  }
  try {
    return MakeConnection();
  } catch (...) {
    GiveBack(nullptr, false);
    throw;
  }
}

void DatabasePool::GiveBack(std::unique_ptr<SqlDatabase> connection, bool lost) {
  std::vector<std::unique_ptr<SqlDatabase>> dropped;  // closed outside the lock
  {
    const std::lock_guard lock(mutex_);
    --lent_;
    // A lost connection takes every idle one with it; all of them are destroyed after the lock is
    // released, when dropped goes out of scope.
    if (lost) {
      dropped.swap(idle_);
      dropped.push_back(std::move(connection));
    } else if (connection) {
      idle_.push_back(std::move(connection));
    }
  }
  freed_.notify_one();
}

std::unique_ptr<SqlDatabase> DatabasePool::MakeConnection() {
  {
    const std::lock_guard lock(mutex_);
    if (!unreachable_.empty() && Clock::now() < nextAttempt_)
      throw DatabaseError("the database is not reachable: " + unreachable_, Kind::Lost);
  }
  try {
    auto connection = connect_();
    Reached();
    return connection;
  } catch (const DatabaseError& failure) {
    if (failure.kind() == Kind::Lost) Missed(failure.what());
    throw;
  }
}

void DatabasePool::Reached() {
  const std::lock_guard lock(mutex_);
  if (unreachable_.empty()) return;
  LogLine("the database is reachable again");
  unreachable_.clear();
  backoff_ = std::chrono::milliseconds(0);
}

void DatabasePool::Missed(const std::string& reason) {
  thread_local std::minstd_rand random(std::random_device{}());
  const std::lock_guard lock(mutex_);
  if (unreachable_.empty() || unreachable_ != reason) LogLine("%s; trying again by itself", reason.c_str());
  unreachable_ = reason;
  // From 0 the doubling clamps up to 100 ms, then 200, 400, 800, 1600, and 3200 clamps to 3000;
  // the spread below turns 400 ms into anything from 300 to 500 ms.
  backoff_ = std::clamp(backoff_ * 2, kFirstBackoff, kLongestBackoff);
  const double spread = std::uniform_real_distribution<double>(0.75, 1.25)(random);
  nextAttempt_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(backoff_ * spread);
}

void CommitOf(SqlDatabase& db) {
  try {
    db.Query("COMMIT");
  } catch (const DatabaseError& failure) {
    if (failure.kind() != Kind::Lost) throw;
    throw DatabaseError(std::string("the connection to the database broke during COMMIT, so whether the change"
                                    " was kept is unknown: ") + failure.what(),
                        Kind::Statement);
  }
}

}  // namespace hw::service
