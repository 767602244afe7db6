#include "service/ChangeFeed.h"

#include <algorithm>

namespace hw::service {

void ChangeFeed::Restart() {
  highest_.reset();
  skipped_.clear();
}

std::vector<SqlRow> ChangeFeed::ReadWindow(SqlDatabase& db) {
  // The window's rows and the last id before it in one statement, so from one snapshot: a change
  // committed between two statements would be counted as read without being read. A database
  // without rows in the window answers one row that holds only that id.
  auto rows = db.Query(
      "SELECT c.id, c.account, w.last_before FROM (SELECT t.since, COALESCE((SELECT id FROM ddns_changes"
      " WHERE at < t.since ORDER BY id DESC LIMIT 1), 0) AS last_before FROM (SELECT " +
          databaseNow_ + " - $1 AS since) t) w LEFT JOIN ddns_changes c ON c.at >= w.since ORDER BY c.id",
      {std::to_string(window_.count())});
  if (rows.empty()) throw DatabaseError("the change feed's window read no row at all");
  // The ids between the last one before the window and its first row may belong to changes still
  // under way, as later ones may (Note): the nearest of them are looked for as well.
  const std::int64_t lastBefore = std::stoll(rows.front().at(2));
  if (rows.front().at(0).empty()) {
    highest_ = lastBefore;
    return {};
  }
  highest_ = std::max<std::int64_t>(lastBefore, std::stoll(rows.front().at(0)) - kLookedForBelowWindow - 1);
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
    for (std::int64_t between = *highest_ + 1; between < id; ++between) {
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
