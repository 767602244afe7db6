#include "service/ChangeFeed.h"

#include <algorithm>

namespace hw::service {

void ChangeFeed::Restart() {
  highest_.reset();
  skipped_.clear();
}

std::vector<SqlRow> ChangeFeed::ReadWindow(SqlDatabase& db) {
  auto rows = db.Query("SELECT id, account FROM ddns_changes WHERE at >= " + databaseNow_ + " - $1 ORDER BY id",
                       {std::to_string(window_.count())});
  // Nothing within the window: the next reading starts after the rows before it.
  if (rows.empty()) highest_ = std::stoll(db.Query("SELECT COALESCE(MAX(id), 0) FROM ddns_changes").at(0).at(0));
  return rows;
}

std::vector<SqlRow> ChangeFeed::ReadAfter(SqlDatabase& db) {
  std::string sql = "SELECT id, account FROM ddns_changes WHERE id > $1";
  if (!skipped_.empty()) {
    // Numbers the service counted itself, so they go into the text as they are.
    sql += " OR id IN (";
    for (auto id = skipped_.begin(); id != skipped_.end(); ++id)
      sql += (id == skipped_.begin() ? "" : ",") + std::to_string(id->first);
    sql += ")";
  }
  return db.Query(sql + " ORDER BY id LIMIT $2", {std::to_string(*highest_), std::to_string(kRowsARead)});
}

void ChangeFeed::Note(const std::vector<SqlRow>& rows, std::chrono::steady_clock::time_point now) {
  for (const SqlRow& row : rows) {
    const std::int64_t id = std::stoll(row.at(0));
    if (skipped_.erase(id) > 0) continue;
    // After a reading of the window, the first row's id starts the count.
    for (std::int64_t between = highest_.value_or(id - 1) + 1; between < id; ++between) {
      if (skipped_.size() >= kMaxSkipped) return Restart();
      skipped_.emplace(between, now + window_);
    }
    highest_ = std::max(highest_.value_or(id), id);
  }
}

std::vector<std::string> ChangeFeed::Read(SqlDatabase& db, std::chrono::steady_clock::time_point now) {
  std::erase_if(skipped_, [&](const auto& skipped) { return skipped.second <= now; });
  const std::vector<SqlRow> rows = highest_ ? ReadAfter(db) : ReadWindow(db);
  std::vector<std::string> names;
  names.reserve(rows.size());
  for (const SqlRow& row : rows) names.push_back(row.at(1));
  Note(rows, now);
  return names;
}

}  // namespace hw::service
