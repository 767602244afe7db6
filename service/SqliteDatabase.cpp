#include <sqlite3.h>

#include <thread>

#include "service/SqlDatabase.h"

namespace hw::service {
namespace {

class SqliteDatabase : public SqlDatabase {
 public:
  explicit SqliteDatabase(const std::string& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw DatabaseError("cannot open " + file + ": " + message);
    }
    // A lock held by another process (a backup, an operator's shell) is waited for only until the
    // deadline of the work at hand, so that a request that needs the file fails within about a
    // second instead of holding its worker; until a deadline is set, for up to 5 s.
    WaitForLocksUntil(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    sqlite3_busy_handler(db_, &WaitForLock, this);
    // The DNS server reads while the service writes (WAL). FULL syncs the log at each commit, so that
    // nothing answered as done is lost to a power loss: a registration the owner was told of, or an
    // address change whose "**" made the client stop repeating it. Only transactions that write pay
    // for it; checks answered from memory never reach here.
    RunScript("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; PRAGMA foreign_keys = 1;");
  }
  ~SqliteDatabase() override { sqlite3_close(db_); }

  std::vector<SqlRow> Query(const std::string& sql, const std::vector<std::string>& params) override {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) Fail(sql);
    const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> owned(statement, &sqlite3_finalize);
    for (std::size_t i = 0; i < params.size(); ++i) {
      const std::string name = "$" + std::to_string(i + 1);
      const int index = sqlite3_bind_parameter_index(statement, name.c_str());
      if (index > 0)
        sqlite3_bind_text(statement, index, params[i].data(), static_cast<int>(params[i].size()), SQLITE_TRANSIENT);
    }
    std::vector<SqlRow> rows;
    int step;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
      SqlRow row;
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        const auto* text = sqlite3_column_text(statement, column);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
      rows.push_back(std::move(row));
    }
    if (step != SQLITE_DONE) Fail(sql);
    return rows;
  }

  void RunScript(const std::string& script) override {
    char* message = nullptr;
    if (sqlite3_exec(db_, script.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      const std::string text = message ? message : "unknown error";
      sqlite3_free(message);
      throw DatabaseError(text, KindOfLast());
    }
  }

  bool HasTable(const std::string& name) override {
    return !Query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = $1", {name}).empty();
  }

  bool HasColumn(const std::string& table, const std::string& column) override {
    return !Query("SELECT 1 FROM pragma_table_info($1) WHERE name = $2", {table, column}).empty();
  }

  std::string Kind() const override { return "sqlite"; }
  std::string BeginWrite() const override { return "BEGIN IMMEDIATE"; }
  void WaitForLocksUntil(std::chrono::steady_clock::time_point deadline) override { lockDeadline_ = deadline; }

 private:
  static int WaitForLock(void* self, int) {
    if (std::chrono::steady_clock::now() >= static_cast<SqliteDatabase*>(self)->lockDeadline_) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 1;
  }

  DatabaseError::Kind KindOfLast() const {
    const int code = sqlite3_errcode(db_) & 0xFF;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED ? DatabaseError::Kind::Busy : DatabaseError::Kind::Statement;
  }

  [[noreturn]] void Fail(const std::string& sql) {
    throw DatabaseError(std::string(sqlite3_errmsg(db_)) + " in: " + sql, KindOfLast());
  }

  sqlite3* db_ = nullptr;
  std::chrono::steady_clock::time_point lockDeadline_;
};

}  // namespace

std::unique_ptr<SqlDatabase> OpenSqliteDatabase(const std::string& file) {
  return std::make_unique<SqliteDatabase>(file);
}

}  // namespace hw::service
