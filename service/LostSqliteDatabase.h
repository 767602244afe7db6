#pragma once
#include <string>

namespace hw::service {

// For "sqlite:FILE" where FILE is missing although its -wal or -journal file or the key file is there:
// the database was there and is lost (removed while the service ran, or a restore gone wrong), and
// opening it would make a new empty one, whose empty zone the DNS server would serve at once. Throws
// std::runtime_error naming the files found and what to do; nothing for any other database.
void RefuseLostSqliteDatabase(const std::string& database, const std::string& keyFile);

}  // namespace hw::service
