/*
 * Keeps token buckets in the ddns_budgets table so that every instance on the database draws from
 * the same counts. TokensIn reads a bucket refilled to now. TakeFrom locks the row, reads it and
 * writes it back one lower inside the caller's transaction. SharedFailures tests keys over a plain
 * connection and charges them in one write transaction.
 */
#include "service/SharedBudgets.h"

#include <algorithm>
#include <chrono>

namespace hw::service {

std::int64_t BudgetClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double TokensIn(SqlDatabase& db, const std::string& key, const Budget& budget, std::int64_t now) {
  const auto rows = db.Query("SELECT tokens, updated FROM ddns_budgets WHERE budget = $1", {key});
  if (rows.empty()) return budget.burst;
  // A missing row means a full bucket. The refill is elapsed milliseconds divided by refill's
  // count: with 2 tokens, 3000 ms elapsed and a count of 1000, this gives min(burst, 5). A
  // negative elapsed time adds nothing.
  const double gained = static_cast<double>(std::max<std::int64_t>(0, now - std::stoll(rows[0].at(1)))) /
                        static_cast<double>(std::max<std::int64_t>(1, budget.refill.count()));
  return std::min(budget.burst, std::stod(rows[0].at(0)) + gained);
}

bool TakeFrom(SqlDatabase& db, const std::string& key, const Budget& budget, std::int64_t now) {
  db.Query("UPDATE ddns_budgets SET updated = updated WHERE budget = $1", {key});
  const double tokens = TokensIn(db, key, budget, now);
  // An empty bucket is not written, so its updated time keeps counting toward the refill.
  if (tokens < 1) return false;
  db.Query("INSERT INTO ddns_budgets (budget, tokens, updated) VALUES ($1, $2, $3) ON CONFLICT (budget)"
           " DO UPDATE SET tokens = excluded.tokens, updated = excluded.updated",
           {key, std::to_string(tokens - 1), std::to_string(now)});
  return true;
}

void ForgetFullBudgets(SqlDatabase& db) {
  db.Query("DELETE FROM ddns_budgets WHERE updated < $1", {std::to_string(BudgetClockMs() - 3600 * 1000)});
}

bool SharedFailures::Left(const std::vector<std::string>& keys) {
  const std::int64_t now = BudgetClockMs();
  bool left = true;
  store_.WithConnection([&](SqlDatabase& db) {
    left = std::all_of(keys.begin(), keys.end(), [&](const std::string& key) { return TokensIn(db, key, budget_, now) >= 1; });
  });
  return left;
}

void SharedFailures::Charge(const std::vector<std::string>& keys) {
  const std::int64_t now = BudgetClockMs();
  store_.InWriteTransaction([&](SqlDatabase& db) {
    for (const std::string& key : keys) TakeFrom(db, key, budget_, now);
  });
}

}  // namespace hw::service
