#pragma once
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace hw::service {

// A database failure, with the database's own message, and what it means for the work that met it.
class DatabaseError : public std::runtime_error {
 public:
  enum class Kind {
    Statement,  // the statement failed (a constraint, a bad query, ...): trying again changes nothing
    Lost,       // the connection broke or the server will not serve on it (shutting down, a standby):
                // a new connection may do what this one could not
    Conflict,   // the server gave up the transaction (deadlock, serialisation): nothing of it stays
    Busy,       // a lock held elsewhere did not come free in time: the statement did not run
  };
  explicit DatabaseError(const std::string& what, Kind kind = Kind::Statement)
      : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

using SqlRow = std::vector<std::string>;

// One connection to the database that the service writes and the DNS server reads. Statements use
// $1, $2, ... for their parameters, which both SQLite and PostgreSQL understand; values travel as
// text.
class SqlDatabase {
 public:
  virtual ~SqlDatabase() = default;
  // Runs one statement; the rows it yields (NULL reads as empty text). Throws DatabaseError.
  virtual std::vector<SqlRow> Query(const std::string& sql, const std::vector<std::string>& params = {}) = 0;
  // Runs a script of several statements without parameters (a schema).
  virtual void RunScript(const std::string& script) = 0;
  virtual bool HasTable(const std::string& name) = 0;
  virtual bool HasColumn(const std::string& table, const std::string& column) = 0;
  // "sqlite" or "postgresql": which schema of the DNS server's backend fits.
  virtual std::string Kind() const = 0;
  // How a transaction that will write begins: on SQLite it takes the write lock at once, so that a
  // lock held elsewhere is waited for (within the deadline) instead of failing halfway.
  virtual std::string BeginWrite() const { return "BEGIN"; }
  // Whether the connection can serve no further statement (it broke, or was found to lead nowhere).
  virtual bool Broken() const { return false; }
  // Waiting for a lock held elsewhere (another process's write) ends at this moment.
  virtual void WaitForLocksUntil(std::chrono::steady_clock::time_point) {}
};

// "sqlite:<file>" opens (or creates) an SQLite file; anything else is a PostgreSQL connection string
// ("postgresql://..." or "host=... dbname=...", several hosts included). Throws DatabaseError, of the
// kind Lost when the server could not be reached.
std::unique_ptr<SqlDatabase> OpenDatabase(const std::string& target);

}  // namespace hw::service
