#pragma once
#include <string>
#include <vector>

#include "service/SqlDatabase.h"
#include "service/ZoneApex.h"

namespace hw::service {

// The rows of the zone's apex that the service keeps: the SOA, the NS records and the glue of the
// name servers inside the zone. The service marks each row it writes (ddns_apex) and changes only
// marked rows, so that records an administrator added beside them, and those of the accounts, stay
// as they are. Every method runs within the caller's transaction.
class ApexRecords {
 public:
  static constexpr const char* kTable =
      "CREATE TABLE IF NOT EXISTS ddns_apex (record_id BIGINT PRIMARY KEY, zone VARCHAR(255) NOT NULL)";

  ApexRecords(std::string zone, ZoneApex apex, int ttl);

  // The SOA of a zone just made (serial 1), marked as the service's.
  void AddSoa(SqlDatabase& db, const std::string& zoneId) const;
  // Brings the marked rows to the apex as configured: the NS records in their order, the glue, the
  // SOA's MNAME (the first name server) and RNAME; its serial and timers stay. True when anything
  // changed, so that the serial must rise. In a zone whose SOA is not the service's (adopted) nothing
  // changes; named name servers or hostmaster are then refused (DatabaseError), as is a name server
  // inside the zone at an account's host name.
  bool Write(SqlDatabase& db, const std::string& zoneId) const;

 private:
  struct Row {
    std::string name, type, content;
    bool operator==(const Row&) const = default;
  };
  // The NS records and the glue the apex asks for, in the order they are written.
  std::vector<Row> WantedRows(SqlDatabase& db, const std::string& zoneId) const;
  // The marked rows of the zone (id, name, type, content), in the order they were written.
  std::vector<SqlRow> MarkedRows(SqlDatabase& db, const std::string& zoneId) const;
  void Mark(SqlDatabase& db, const std::string& recordId) const;
  // A zone of a version that marked nothing: its SOA and its one NS record ns.<zone>, when they are
  // exactly as that version wrote them, are marked as the service's.
  void ClaimEarlierRows(SqlDatabase& db, const std::string& zoneId) const;
  void RefuseAccountNames(SqlDatabase& db, const std::string& zoneId) const;

  std::string zone_;
  ZoneApex apex_;
  int ttl_;
};

// Adds a row to the zone's records, with the columns PowerDNS asks for beside; its id.
std::string AddRecord(SqlDatabase& db, const std::string& zoneId, const std::string& name, const std::string& type,
                      const std::string& content, int ttl);

}  // namespace hw::service
