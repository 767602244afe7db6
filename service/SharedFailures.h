#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "service/AccountStore.h"
#include "service/TokenBuckets.h"

namespace hw::service {

// The failure budgets (see FailureLimits) as every instance on the database counts them together,
// so that a guesser spread over N instances gets no more slow hashes than against one. A bucket
// lives in the database (ddns_failures) only once a failure spent from it, and only failures write:
// an owner whose password is right costs the database nothing. Each instance's own buckets still
// hold back the hashes running at once, which the database learns of only when they have failed.
class SharedFailures {
 public:
  SharedFailures(AccountStore& store, Budget budget) : store_(store), budget_(budget) {}

  // Whether every key still has a token now.
  bool Left(const std::vector<std::string>& keys);
  // A slow hash that found no right password: a token from every key.
  void Charge(const std::vector<std::string>& keys);
  // Forgets the buckets that are full again (the catch-up's, now and then).
  void ForgetFull();

 private:
  double Refilled(double tokens, std::int64_t updated, std::int64_t now) const;

  AccountStore& store_;
  Budget budget_;
};

}  // namespace hw::service
