/*
 * Counts failed password checks in shared buckets in the ddns_failures table. Left reads each
 * key's bucket refilled to now. Charge takes a token from every key inside one write transaction.
 * ForgetFull deletes the rows old enough to be full again. All three rely on Refilled for the
 * arithmetic.
 */
#include "service/SharedFailures.h"

#include <algorithm>
#include <chrono>

namespace hw::service {
namespace {

// Milliseconds of the wall clock, which the instances share closely enough for a refill of seconds.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

double SharedFailures::Refilled(double tokens, std::int64_t updated, std::int64_t now) const {
  const double gained = static_cast<double>(std::max<std::int64_t>(0, now - updated)) /
                        static_cast<double>(std::max<std::int64_t>(1, budget_.refill.count()));
  return std::min(budget_.burst, tokens + gained);
}

bool SharedFailures::Left(const std::vector<std::string>& keys) {
  const std::int64_t now = NowMs();
  bool left = true;
  store_.WithConnection([&](SqlDatabase& db) {
    left = true;
    // A key with no row leaves `left` as it is, since a missing bucket counts as full. `left` is
    // set again just above so that the result reflects only this callback's reads.
    for (const std::string& key : keys)
      for (const SqlRow& row : db.Query("SELECT tokens, updated FROM ddns_failures WHERE budget = $1", {key}))
        left = left && Refilled(std::stod(row.at(0)), std::stoll(row.at(1)), now) >= 1;
  });
  return left;
}

void SharedFailures::Charge(const std::vector<std::string>& keys) {
  const std::int64_t now = NowMs();
  store_.InWriteTransaction([&](SqlDatabase& db) {
    for (const std::string& key : keys) {
      // Locked first (a write that changes nothing), so that two instances charging at once each
      // take their token.
      db.Query("UPDATE ddns_failures SET updated = updated WHERE budget = $1", {key});
      // A key with no row starts from a full bucket. The write below never goes under 0 and always
      // moves updated to now, so repeated failures at an empty bucket keep it empty instead of
      // letting it refill.
      double tokens = budget_.burst;
      for (const SqlRow& row : db.Query("SELECT tokens, updated FROM ddns_failures WHERE budget = $1", {key}))
        tokens = Refilled(std::stod(row.at(0)), std::stoll(row.at(1)), now);
      db.Query("INSERT INTO ddns_failures (budget, tokens, updated) VALUES ($1, $2, $3) ON CONFLICT (budget)"
               " DO UPDATE SET tokens = excluded.tokens, updated = excluded.updated",
               {key, std::to_string(std::max(0.0, tokens - 1)), std::to_string(now)});
    }
  });
}

void SharedFailures::ForgetFull() {
  // This is the time a bucket takes to refill from 0 to burst, in the units Refilled divides by.
  // Burst 10 with a refill count of 6000 gives 60000, so rows untouched that long are full and may
  // be deleted.
  const auto full = static_cast<std::int64_t>(budget_.burst * static_cast<double>(budget_.refill.count()));
  store_.WithConnection([&](SqlDatabase& db) {
    db.Query("DELETE FROM ddns_failures WHERE updated < $1", {std::to_string(NowMs() - full)});
  });
}

}  // namespace hw::service
