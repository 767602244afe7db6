#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "service/SqlDatabase.h"

namespace hw::service {

// The reading of ddns_changes, where every instance announces the accounts it changed: each reading
// takes the rows after the highest id read before, so that its cost follows the changes. An id is
// taken when a change is written but counts once its transaction commits, so a lower id may come
// after a higher one was read (on PostgreSQL): the ids skipped below the highest are looked for again
// for as long as the feed looks back (`window`), as a change committed later than that was never
// caught. The first reading, and one after too many ids were skipped, takes the window whole; the
// ids just below its first row are looked for then as well, as they may be of changes still under
// way.
class ChangeFeed {
 public:
  // Ids skipped and still looked for, at most; past that the next reading takes the window whole.
  static constexpr std::size_t kMaxSkipped = 1000;
  // Ids below the first row of a reading of the window that are looked for, at most (fewer when a
  // row before the window is nearer): a change is under way for less than the window, so only those
  // whose ids were taken just before the window's first row's can still come, about one per
  // connection that writes, of every instance.
  static constexpr std::int64_t kLookedForBelowWindow = 100;
  // Rows a reading takes at most; the rest are the next reading's.
  static constexpr std::size_t kRowsARead = 10000;

  ChangeFeed(std::string databaseNow, std::chrono::seconds window)
      : databaseNow_(std::move(databaseNow)), window_(window) {}

  // The accounts changed since the last reading (some may be named twice).
  std::vector<std::string> Read(SqlDatabase& db, std::chrono::steady_clock::time_point now);
  // The next reading takes the window whole: the feed went unread for longer than it looks back.
  void Restart();

 private:
  std::vector<SqlRow> ReadWindow(SqlDatabase& db);
  std::vector<SqlRow> ReadAfter(SqlDatabase& db);
  // Notes the rows' ids: those skipped between the highest before (after a reading of the window:
  // the last id looked for below it) and the highest now are looked for until `now` + window.
  void Note(const std::vector<SqlRow>& rows, std::chrono::steady_clock::time_point now);

  const std::string databaseNow_;  // SQL for the database's clock, in seconds
  const std::chrono::seconds window_;
  std::optional<std::int64_t> highest_;  // nothing: the next reading takes the window
  std::map<std::int64_t, std::chrono::steady_clock::time_point> skipped_;  // until when each is looked for
};

}  // namespace hw::service
