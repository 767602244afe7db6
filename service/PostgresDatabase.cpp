#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "service/SqlDatabase.h"

namespace hw::service {
namespace {

using Kind = DatabaseError::Kind;

// What a failed statement's SQLSTATE says of the connection and the transaction.
Kind KindOf(const char* state, bool connectionBad) {
  if (connectionBad || !state) return connectionBad ? Kind::Lost : Kind::Statement;
  const std::string code = state;
  // 08: connection exceptions; 57P01-57P03: the server shutting down, crashed or starting up;
  // 25006: a read-only transaction, i.e. a standby (after a failover a new connection finds the
  // primary, as the connection string asks for a read-write one).
  if (code.starts_with("08") || code == "57P01" || code == "57P02" || code == "57P03" || code == "25006")
    return Kind::Lost;
  if (code == "40001" || code == "40P01") return Kind::Conflict;
  if (code == "55P03") return Kind::Busy;  // lock_timeout: a lock held elsewhere did not come free
  return Kind::Statement;
}

// Bounds for reaching the server and noticing that it went, each given before the operator's own
// string so that the string's values win: a connection attempt to a host that does not answer ends
// after 3 s (per host of a multi-host string), and a TCP connection whose server vanished without a
// word is given up within about 10 s instead of the system's two hours.
constexpr std::array<std::pair<const char*, const char*>, 6> kConnectionDefaults = {{
    {"connect_timeout", "3"},
    {"keepalives_idle", "5"},
    {"keepalives_interval", "1"},
    {"keepalives_count", "5"},
    {"tcp_user_timeout", "10000"},
    {"application_name", "hostwarden-service"},
}};

PGconn* Connect(const std::string& connection) {
  std::vector<const char*> keywords, values;
  for (const auto& [keyword, value] : kConnectionDefaults) {
    keywords.push_back(keyword);
    values.push_back(value);
  }
  keywords.push_back("dbname");  // expanded: a whole connection string or URI stands here
  values.push_back(connection.c_str());
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  return PQconnectdbParams(keywords.data(), values.data(), 1);
}

class PostgresDatabase : public SqlDatabase {
 public:
  explicit PostgresDatabase(const std::string& connection) : conn_(Connect(connection)) {
    if (PQstatus(conn_) != CONNECTION_OK) {
      const std::string message = conn_ ? PQerrorMessage(conn_) : "out of memory";
      PQfinish(conn_);
      throw DatabaseError("cannot connect to PostgreSQL: " + Trimmed(message), Kind::Lost);
    }
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);  // "relation exists, skipping" and the like
  }
  ~PostgresDatabase() override { PQfinish(conn_); }

  std::vector<SqlRow> Query(const std::string& sql, const std::vector<std::string>& params) override {
    std::vector<const char*> values;
    for (const std::string& param : params) values.push_back(param.c_str());
    const std::unique_ptr<PGresult, decltype(&PQclear)> result(
        PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0),
        &PQclear);
    Check(result.get(), sql);
    std::vector<SqlRow> rows;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
      SqlRow values;
      for (int column = 0; column < PQnfields(result.get()); ++column)
        values.emplace_back(PQgetvalue(result.get(), row, column));
      rows.push_back(std::move(values));
    }
    return rows;
  }

  void RunScript(const std::string& script) override {
    const std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn_, script.c_str()), &PQclear);
    Check(result.get(), "a schema script");
  }

  bool HasTable(const std::string& name) override {
    return !Query("SELECT to_regclass($1)", {name}).at(0).at(0).empty();
  }

  bool HasColumn(const std::string& table, const std::string& column) override {
    return !Query("SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema()"
                  " AND table_name = $1 AND column_name = $2",
                  {table, column})
                .empty();
  }

  std::string Kind() const override { return "postgresql"; }
  bool Broken() const override { return broken_ || PQstatus(conn_) != CONNECTION_OK; }

  // As lock_timeout: a row or table lock held by another session (an operator's open transaction)
  // fails the statement at the deadline instead of holding the request. Set again only when it
  // differs by more than half a second from the last, so that the usual work costs no round trip.
  void WaitForLocksUntil(std::chrono::steady_clock::time_point deadline) override {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const long long milliseconds = std::max<long long>(1, left.count());
    if (std::llabs(milliseconds - lockTimeout_) <= 500) return;
    Query("SET lock_timeout = " + std::to_string(milliseconds), {});
    lockTimeout_ = milliseconds;
  }

 private:
  static std::string Trimmed(std::string message) {
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return message;
  }

  // Throws for a result that is no success, of the kind its SQLSTATE and the connection tell.
  void Check(PGresult* result, const std::string& what) {
    const ExecStatusType status = PQresultStatus(result);  // no result at all reads as a fatal error
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) return;
    const auto kind = KindOf(result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr,
                             PQstatus(conn_) != CONNECTION_OK);
    if (kind == Kind::Lost) broken_ = true;
    throw DatabaseError(Trimmed(PQerrorMessage(conn_)) + " in: " + what, kind);
  }

  PGconn* conn_;
  bool broken_ = false;
  long long lockTimeout_ = 0;  // as set on the connection, in ms; 0: the server's own (none)
};

}  // namespace

std::unique_ptr<SqlDatabase> OpenPostgresDatabase(const std::string& connection) {
  return std::make_unique<PostgresDatabase>(connection);
}

}  // namespace hw::service
