/*
 * Refuses a "sqlite:" database whose file is missing while its -wal or -journal file or the key
 * file is still there, and throws naming what was found. An empty name, ":memory:", an existing
 * file, or a missing file with none of those left lets the start go on.
 */
#include "service/LostSqliteDatabase.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace hw::service {
namespace {

bool Exists(const std::string& file) {
  std::error_code error;
  // symlink_status counts a dangling link as present; an error leaves a not-found status, which
  // reads as false.
  return std::filesystem::exists(std::filesystem::symlink_status(file, error));
}

}  // namespace

void RefuseLostSqliteDatabase(const std::string& database, const std::string& keyFile) {
  if (!database.starts_with("sqlite:")) return;
  const std::string file = database.substr(7);
  if (file.empty() || file == ":memory:" || Exists(file)) return;
  std::string found;
  int count = 0;
  for (const std::string& left : {file + "-wal", file + "-journal", keyFile})
    if (Exists(left)) found += (count++ ? ", " : "") + left;
  if (count == 0) return;
  throw std::runtime_error("the database " + file + " is missing, but " + found + (count > 1 ? " are" : " is") +
                           " there: it was lost, and a new empty one would serve an empty zone. Put it back from"
                           " a backup (with its -wal file, where one was kept), or, to start anew with an empty"
                           " database, move " + found + " away");
}

}  // namespace hw::service
