/*
 * Keeps the zone's SOA, NS and glue rows in the records table in step with the configured apex,
 * and changes only rows whose ids ddns_apex lists for this zone. Write locks the SOA and reads the
 * marked rows, claiming an earlier version's unmarked SOA and NS when no SOA is marked. It refuses
 * name servers at account host names, replaces the NS and glue rows when they differ from
 * WantedRows, and edits only the SOA's names. AddSoa and Write add each row through AddRecord and
 * then Mark.
 */
#include "service/ApexRecords.h"

#include <algorithm>

#include "service/ClientAddress.h"
#include "service/SoaFields.h"

namespace hw::service {

// Inserts the row with prio 0, enabled and authoritative, and returns the id from RETURNING;
// .at(0) throws if no row came back.
std::string AddRecord(SqlDatabase& db, const std::string& zoneId, const std::string& name, const std::string& type,
                      const std::string& content, int ttl) {
  return db
      .Query(
          "INSERT INTO records (domain_id, name, type, content, ttl, prio, disabled, auth)"
          " VALUES ($1, $2, $3, $4, $5, 0, FALSE, TRUE) RETURNING id",
          {zoneId, name, type, content, std::to_string(ttl)})
      .at(0)
      .at(0);
}

ApexRecords::ApexRecords(std::string zone, ZoneApex apex, int ttl)
    : zone_(std::move(zone)), apex_(std::move(apex)), ttl_(ttl) {}

void ApexRecords::AddSoa(SqlDatabase& db, const std::string& zoneId) const {
  // The serial is "1", and ttl_ goes both into SoaContent and into the row's TTL; the mark lets a
  // later Write find this SOA.
  Mark(db,
       AddRecord(db, zoneId, zone_, "SOA",
                 SoaContent(NameServersOf(apex_, zone_).front().name, HostmasterOf(apex_, zone_), "1", ttl_), ttl_));
}

bool ApexRecords::Write(SqlDatabase& db, const std::string& zoneId) const {
  // The SOA's row is locked first, as a rise of the serial locks it: instances that start at once
  // write one after the other, each on what the one before left.
  db.Query("UPDATE records SET content = content WHERE domain_id = $1 AND type = 'SOA'", {zoneId});
  std::vector<SqlRow> marked = MarkedRows(db, zoneId);
  const auto isSoa = [](const SqlRow& row) { return row.at(2) == "SOA"; };
  // A zone with no marked SOA may be one an earlier version wrote; its rows are claimed when they
  // match exactly, and the marks are read again so the claim counts in this same call.
  if (std::ranges::none_of(marked, isSoa)) {
    ClaimEarlierRows(db, zoneId);
    marked = MarkedRows(db, zoneId);
  }
  const auto soa = std::ranges::find_if(marked, isSoa);
  // Still no marked SOA means the zone is adopted: it is left alone, and only an apex with chosen
  // names is an error.
  if (soa == marked.end()) {
    if (apex_.Chosen())
      throw DatabaseError("the SOA and NS records of the zone " + zone_ +
                          " are not the service's (the zone was adopted), so --nameserver and --hostmaster cannot"
                          " apply to it");
    return false;
  }
  RefuseAccountNames(db, zoneId);
  const std::string soaId = soa->at(0), soaNow = soa->at(3);
  // Non-SOA marked rows in id order, so the comparison is order-sensitive: the same NS records in
  // another order count as a change.
  std::vector<Row> kept;
  for (const SqlRow& row : marked)
    if (!isSoa(row)) kept.push_back(Row{row.at(1), row.at(2), row.at(3)});
  const std::vector<Row> wanted = WantedRows(db, zoneId);
  bool changed = false;
  // Rows are replaced as a whole rather than patched: marked NS a, NS b against wanted NS b, NS a
  // deletes both and adds b, then a.
  if (kept != wanted) {
    for (const SqlRow& row : marked)
      if (!isSoa(row)) db.Query("DELETE FROM records WHERE id = $1", {row.at(0)});
    // Every mark but the SOA's: also that of a row someone else removed, whose id may come again.
    db.Query("DELETE FROM ddns_apex WHERE zone = $1 AND record_id <> $2", {zone_, soaId});
    for (const Row& row : wanted) Mark(db, AddRecord(db, zoneId, row.name, row.type, row.content, ttl_));
    changed = true;
  }
  // When WithSoaNames gives nothing, the stored content is kept as it is; the serial and timers
  // are never touched here.
  const std::string soaWanted =
      WithSoaNames(soaNow, NameServersOf(apex_, zone_).front().name, HostmasterOf(apex_, zone_)).value_or(soaNow);
  if (soaWanted != soaNow) {
    db.Query("UPDATE records SET content = $1 WHERE id = $2", {soaWanted, soaId});
    changed = true;
  }
  return changed;
}

std::vector<SqlRow> ApexRecords::MarkedRows(SqlDatabase& db, const std::string& zoneId) const {
  return db.Query(
      "SELECT r.id, r.name, r.type, r.content FROM records r JOIN ddns_apex a ON a.record_id = r.id"
      " WHERE a.zone = $1 AND r.domain_id = $2 ORDER BY r.id",
      {zone_, zoneId});
}

void ApexRecords::Mark(SqlDatabase& db, const std::string& recordId) const {
  // record_id is the key, so marking a row that is already marked does nothing.
  db.Query("INSERT INTO ddns_apex (record_id, zone) VALUES ($1, $2) ON CONFLICT DO NOTHING", {recordId, zone_});
}

std::vector<ApexRecords::Row> ApexRecords::WantedRows(SqlDatabase& db, const std::string& zoneId) const {
  // NS rows come first, in configured order, and then the glue, so an unchanged apex compares
  // equal to the kept rows.
  const std::vector<NameServer> servers = NameServersOf(apex_, zone_);
  std::vector<Row> rows;
  for (const NameServer& server : servers) rows.push_back(Row{zone_, "NS", server.name});
  // The default name server keeps an address that records of someone else's give it already (an
  // account named "ns", an administrator's record): a second one beside it would be wrong half the time.
  if (apex_.nameServers.empty() &&
      !db.Query("SELECT 1 FROM records WHERE domain_id = $1 AND name = $2 AND type IN ('A', 'AAAA')"
                " AND id NOT IN (SELECT record_id FROM ddns_apex WHERE zone = $3)",
                {zoneId, servers.front().name, zone_})
           .empty())
    return rows;
  for (const NameServer& server : servers)
    for (const std::string& address : server.addresses)
      rows.push_back(Row{server.name, IsIpv6(address) ? "AAAA" : "A", address});
  return rows;
}

void ApexRecords::ClaimEarlierRows(SqlDatabase& db, const std::string& zoneId) const {
  const auto soa = db.Query("SELECT id, content FROM records WHERE domain_id = $1 AND type = 'SOA'", {zoneId});
  const auto ns =
      db.Query("SELECT id, content FROM records WHERE domain_id = $1 AND name = $2 AND type = 'NS'", {zoneId, zone_});
  // Only the exact shape an earlier version left is claimed: one SOA, and one apex NS whose
  // content is ns.<zone>.
  if (soa.size() != 1 || ns.size() != 1 || ns.front().at(1) != "ns." + zone_) return;
  const std::string& content = soa.front().at(1);
  const auto serial = SoaField(content, 2);
  // The serial comes from the stored SOA, so only it may differ; every other field must equal
  // SoaContent's output for the default names and ttl_.
  if (!serial || content != SoaContent("ns." + zone_, "hostmaster." + zone_, *serial, ttl_)) return;
  Mark(db, soa.front().at(0));
  Mark(db, ns.front().at(0));
}

void ApexRecords::RefuseAccountNames(SqlDatabase& db, const std::string& zoneId) const {
  // Only configured name servers are checked, and the error names the first account found at that
  // name.
  for (const NameServer& server : apex_.nameServers) {
    const auto account = db.Query(
        "SELECT d.account FROM ddns_records d JOIN records r ON r.id = d.record_id WHERE r.domain_id = $1"
        " AND r.name = $2",
        {zoneId, server.name});
    if (!account.empty())
      throw DatabaseError("--nameserver " + server.name + " is the host name of the account " + account.front().at(0) +
                          "; name the name server otherwise");
  }
}

}  // namespace hw::service
