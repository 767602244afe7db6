#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "service/AccountStore.h"
#include "service/SqlDatabase.h"
#include "service/TokenBuckets.h"

namespace hw::service {

// Token buckets that every instance on the database counts together (ddns_budgets: the tokens left
// at "updated", in milliseconds of the wall clock, which the instances share closely enough for a
// refill of seconds). A bucket has a row only once something was taken from it; one that is full
// again may go (ForgetFullBudgets).
std::int64_t BudgetClockMs();
// The tokens the bucket holds at `now`.
double TokensIn(SqlDatabase& db, const std::string& key, const Budget& budget, std::int64_t now);
// Takes a token from the bucket within the caller's write transaction; false, and nothing taken,
// when it has none. The row is locked first, so that two instances taking at once each take theirs.
bool TakeFrom(SqlDatabase& db, const std::string& key, const Budget& budget, std::int64_t now);
// Forgets the buckets untouched for an hour: full again for every budget the service keeps.
void ForgetFullBudgets(SqlDatabase& db);

// The failure budgets (see FailureLimits) as every instance counts them, so that a guesser spread
// over N instances gets no more slow hashes than against one. Only failures write: an owner whose
// password is right costs the database nothing. Each instance's own buckets still hold back the
// hashes running at once, which the database learns of only when they have failed.
class SharedFailures {
 public:
  SharedFailures(AccountStore& store, Budget budget) : store_(store), budget_(budget) {}

  // Whether every key still has a token now.
  bool Left(const std::vector<std::string>& keys);
  // A slow hash that found no right password: a token from every key that has one.
  void Charge(const std::vector<std::string>& keys);

 private:
  AccountStore& store_;
  Budget budget_;
};

}  // namespace hw::service
