// The zone's name servers and hostmaster as the operator names them (options and configuration
// file), and the SOA, NS and glue rows the service writes for them: changed at a later start only
// where they are its own, with a rise of the serial, and never in a zone whose apex is not its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include "fixtures/PdnsSchemas.h"
#include "fixtures/RunningService.h"
#include "fixtures/ScratchDatabase.h"
#include "fixtures/TempDir.h"
#include "service/AccountStore.h"
#include "service/ServiceConfig.h"
#include "service/ServiceOptions.h"
#include "service/SoaFields.h"

namespace {

using hw::service::Account;
using hw::service::AccountStore;
using hw::service::DatabaseError;
using hw::service::OpenDatabase;
using hw::service::SqlDatabase;

using hwtest::kPostgresSchema;
using hwtest::kSqliteSchema;

// The options' name servers and hostmaster as "name=address,... name | hostmaster", or the error.
std::string ApexOf(const std::vector<std::string>& arguments) {
  std::string error;
  const auto options = hw::service::ParseServiceOptions(arguments, error);
  if (!options) return "error: " + error;
  std::string text;
  for (const hw::service::NameServer& server : options->apex.nameServers) {
    text += server.name;
    for (std::size_t i = 0; i < server.addresses.size(); ++i) text += (i == 0 ? "=" : ",") + server.addresses[i];
    text += " ";
  }
  return text + "| " + options->apex.hostmaster;
}

TEST(ZoneApexOptions, NamesAndAddressesAreReadInTheirOneForm) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--nameserver", "NS1.Hostwarden.TEST.=192.0.2.53,::ffff:192.0.2.54,2001:DB8:0::53", "--nameserver",
        "ns2.example.net"},
       "ns1.hostwarden.test=192.0.2.53,192.0.2.54,2001:db8::53 ns2.example.net | "},
      {{"--nameserver", "hostwarden.test=192.0.2.53"}, "hostwarden.test=192.0.2.53 | "},
      {{"--domain-suffix", ".svc.test", "--nameserver", "ns.svc.test=192.0.2.1"}, "ns.svc.test=192.0.2.1 | "},
      {{"--hostmaster", "hostmaster.Example.org."}, "| hostmaster.example.org"},
      {{"--hostmaster", "First.Last+dns@Example.ORG"}, "| First\\.Last+dns.example.org"},
      {{"--hostmaster", "first\\.last.example.org"}, "| first\\.last.example.org"},
      {{"--hostmaster", "dns_admin@example.org"}, "| dns_admin.example.org"},
  };
  for (const auto& [arguments, apex] : cases) EXPECT_EQ(ApexOf(arguments), apex) << arguments.back();
}

TEST(ZoneApexOptions, WrongNamesAndAddressesAreRefusedWithTheReason) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--nameserver", "ns1.hostwarden.test"},
       "--nameserver ns1.hostwarden.test lies inside the zone hostwarden.test, which must hold its addresses:"
       " ns1.hostwarden.test=ADDRESS[,ADDRESS...]"},
      {{"--nameserver", "ns1.example.net=192.0.2.53"},
       "--nameserver ns1.example.net lies outside the zone hostwarden.test, which cannot hold its addresses: name it"
       " without them"},
      {{"--domain-suffix", ".svc.test", "--nameserver", "ns.hostwarden.test=192.0.2.1"},
       "--nameserver ns.hostwarden.test lies outside the zone svc.test, which cannot hold its addresses: name it"
       " without them"},
      {{"--nameserver", "ns1.example.net", "--nameserver", "NS1.example.net."},
       "--nameserver ns1.example.net is named twice"},
      {{"--nameserver", "ns1.hostwarden.test="},
       "--nameserver ns1.hostwarden.test: '' is no IPv4 or IPv6 address of a host"},
      {{"--nameserver", "ns1.hostwarden.test=192.0.2.1,"},
       "--nameserver ns1.hostwarden.test: '' is no IPv4 or IPv6 address of a host"},
      {{"--nameserver", "ns1.hostwarden.test=192.0.2.300"},
       "--nameserver ns1.hostwarden.test: '192.0.2.300' is no IPv4 or IPv6 address of a host"},
      {{"--nameserver", "ns1.hostwarden.test=0.0.0.0"},
       "--nameserver ns1.hostwarden.test: '0.0.0.0' is no IPv4 or IPv6 address of a host"},
      {{"--nameserver", "ns1.hostwarden.test=::"},
       "--nameserver ns1.hostwarden.test: '::' is no IPv4 or IPv6 address of a host"},
      {{"--nameserver", "ns1.hostwarden.test=192.0.2.1,::ffff:192.0.2.1"},
       "--nameserver ns1.hostwarden.test: the address 192.0.2.1 is given twice"},
  };
  for (const auto& [arguments, error] : cases) EXPECT_EQ(ApexOf(arguments), "error: " + error) << arguments.back();
  for (const std::string& name :
       std::vector<std::string>{"192.0.2.53", "localhost", "ns_1.example.net", "-ns.example.net", "ns-.example.net",
                                "ns1..example.net", ".example.net", std::string(64, 'a') + ".example.net",
                                std::string(250, 'a') + ".example.net", "ns 1.example.net", ""})
    EXPECT_EQ(ApexOf({"--nameserver", name + "=192.0.2.1"}),
              "error: --nameserver takes a host name of two labels or more (letters, digits and '-'), not " + name);
  for (const std::string& mailbox : std::vector<std::string>{
           "root", "a@b", "@example.org", "a..b@example.org", ".a@example.org", "a.@example.org", "a b@example.org",
           "x\\y.example.org", "x\\", "a@b@example.org", std::string(64, 'a') + "@example.org", "hostmaster.localhost"})
    EXPECT_EQ(ApexOf({"--hostmaster", mailbox}),
              "error: --hostmaster takes a mailbox as a DNS name (hostmaster.example.org) or a mail address"
              " (hostmaster@example.org), not " +
                  mailbox);
}

// The address of ns.<zone> when no name server is named.
TEST(ZoneApexOptions, TheDefaultNameServersAddressFollowsTheListenAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1:17861", "127.0.0.1"},
      {"0.0.0.0:17861", "127.0.0.1"},
      {"[::]:17861", "::1"},
      {"192.0.2.7:17861", "192.0.2.7"},
      {"[2001:DB8::5]:80", "2001:db8::5"},
      {"[::ffff:192.0.2.8]:80", "192.0.2.8"},
      {"service.example.org:80", "127.0.0.1"},
  };
  for (const auto& [listen, address] : cases) {
    std::string error;
    const auto options = hw::service::ParseServiceOptions({"--listen", listen}, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->apex.defaultAddress, address) << listen;
  }
}

// The file names a line for each name server; a list on the command line takes the place of the
// file's, and a wrong line is told with its number.
TEST(ZoneApexOptions, TheConfigurationFileListsNameServersAndTheCommandLineReplacesThem) {
  hwtest::TempDir folder;
  const std::string file = folder.Write(
      "service.conf",
      "nameserver = ns1.example.net\nnameserver = ns2.hostwarden.test=192.0.2.53\nhostmaster = dns@example.org\n");
  const std::string wrong =
      folder.Write("wrong.conf", "nameserver = ns1.example.net\nnameserver = ns2.hostwarden.test=x\n");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--config", file}, "ns1.example.net ns2.hostwarden.test=192.0.2.53 | dns.example.org"},
      {{"--config", file, "--nameserver", "ns9.example.net"}, "ns9.example.net | dns.example.org"},
      {{"--config", wrong},
       "error: " + wrong + ":2: --nameserver ns2.hostwarden.test: 'x' is no IPv4 or IPv6 address of a host"},
  };
  for (const auto& [arguments, apex] : cases) {
    std::string error;
    const auto combined = hw::service::WithConfiguration(arguments, error);
    EXPECT_EQ(combined ? ApexOf(*combined) : "error: " + error, apex) << arguments.back();
  }
}

// A clock for the serial that moves on a second at every reading, whichever store reads it: each
// change raises the serial, also at the store's next start.
std::int64_t Tick() {
  static std::int64_t seconds = 1000;
  return ++seconds;
}

// The store opened as the service would be with these options.
std::unique_ptr<AccountStore> OpenStore(const std::string& database, const char* schema,
                                        const std::vector<std::string>& arguments, bool adopt = false) {
  std::string error;
  const auto options = hw::service::ParseServiceOptions(arguments, error);
  if (!options) throw std::runtime_error(error);
  AccountStore::Settings settings;
  settings.apex = options->apex;
  auto store = std::make_unique<AccountStore>(database, settings);
  store->UseClock(Tick);
  store->Open(schema, adopt);
  return store;
}

// The records of the zone as "name type content", of all of them or of those that match the SQL
// condition, in a fixed order.
std::vector<std::string> Records(SqlDatabase& db, const std::string& condition = "1 = 1") {
  std::vector<std::string> records;
  for (const auto& row : db.Query("SELECT name, type, content FROM records WHERE " + condition))
    records.push_back(row[0] + " " + row[1] + " " + row[2]);
  std::ranges::sort(records);
  return records;
}

// Those that are neither an SOA nor a row of the service's apex: an account's, an administrator's.
constexpr const char* kNotTheApex = "type <> 'SOA' AND id NOT IN (SELECT record_id FROM ddns_apex)";

// The service's NS records in the order they were written.
std::vector<std::string> NameServersIn(SqlDatabase& db) {
  std::vector<std::string> names;
  for (const auto& row : db.Query("SELECT content FROM records WHERE type = 'NS' AND id IN (SELECT record_id FROM"
                                  " ddns_apex) ORDER BY id"))
    names.push_back(row[0]);
  return names;
}

void AddRecord(SqlDatabase& db, const std::string& name, const std::string& type, const std::string& content) {
  db.Query(
      "INSERT INTO records (domain_id, name, type, content, ttl, prio, disabled, auth)"
      " VALUES ((SELECT id FROM domains WHERE name = 'hostwarden.test'), $1, $2, $3, 3600, 0, FALSE, TRUE)",
      {name, type, content});
}

std::string Soa(SqlDatabase& db) { return db.Query("SELECT content FROM records WHERE type = 'SOA'").at(0).at(0); }

std::uint64_t SerialOf(const std::string& soa) { return std::stoull(*hw::service::SoaField(soa, 2)); }

// The error with which opening the store fails; empty when it opens.
std::string OpeningError(const std::string& database, const char* schema, const std::vector<std::string>& arguments,
                         bool adopt = false) {
  try {
    OpenStore(database, schema, arguments, adopt);
    return "";
  } catch (const DatabaseError& error) {
    return error.what();
  }
}

Account AccountNamed(const std::string& name) { return Account{name, "hash", "001122334455", "203.0.113.1", 0}; }

// Starts with other name servers and hostmaster: only the service's rows change, with a rise of the
// serial, and the same options again change nothing.
void RestartsChangeOnlyTheServicesRows(const std::string& database, const char* schema) {
  ASSERT_TRUE(OpenStore(database, schema, {})->Create(AccountNamed("alice")));
  const auto db = OpenDatabase(database);
  AddRecord(*db, "www.hostwarden.test", "A", "192.0.2.80");
  AddRecord(*db, "hostwarden.test", "TXT", "\"v=spf1 -all\"");
  AddRecord(*db, "hostwarden.test", "NS", "ns.other.example");  // the administrator's own, beside the service's
  AddRecord(*db, "sub.hostwarden.test", "NS", "ns.other.example");
  const std::vector<std::string> others = Records(*db, kNotTheApex);
  ASSERT_EQ(others.size(), 5u) << "alice's and the administrator's";
  const std::vector<std::string> named = {"--nameserver", "ns1.hostwarden.test=192.0.2.53,2001:db8::53",
                                          "--nameserver", "ns2.example.net",
                                          "--hostmaster", "first.last@example.org"};
  struct Start {
    const char* what;
    std::vector<std::string> arguments;
    std::vector<std::string> nameServers;
    std::vector<std::string> glue;
    std::string soaNames;
    bool changes;
  };
  const Start starts[] = {
      {"named",
       named,
       {"ns1.hostwarden.test", "ns2.example.net"},
       {"ns1.hostwarden.test A 192.0.2.53", "ns1.hostwarden.test AAAA 2001:db8::53"},
       "ns1.hostwarden.test first\\.last.example.org",
       true},
      {"the same again",
       named,
       {"ns1.hostwarden.test", "ns2.example.net"},
       {"ns1.hostwarden.test A 192.0.2.53", "ns1.hostwarden.test AAAA 2001:db8::53"},
       "ns1.hostwarden.test first\\.last.example.org",
       false},
      {"in the other order",
       {"--nameserver", "ns2.example.net", "--nameserver", "ns1.hostwarden.test=2001:db8::53"},
       {"ns2.example.net", "ns1.hostwarden.test"},
       {"ns1.hostwarden.test AAAA 2001:db8::53"},
       "ns2.example.net hostmaster.hostwarden.test",
       true},
      {"the defaults",
       {},
       {"ns.hostwarden.test"},
       {"ns.hostwarden.test A 127.0.0.1"},
       "ns.hostwarden.test hostmaster.hostwarden.test",
       true},
  };
  std::uint64_t serial = SerialOf(Soa(*db));
  for (const Start& start : starts) {
    OpenStore(database, schema, start.arguments);
    const std::string soa = Soa(*db);
    EXPECT_EQ(soa, start.soaNames + " " + std::to_string(SerialOf(soa)) + " 10800 3600 604800 60") << start.what;
    EXPECT_EQ(SerialOf(soa), serial + (start.changes ? 1 : 0)) << start.what;
    serial = SerialOf(soa);
    EXPECT_EQ(NameServersIn(*db), start.nameServers) << start.what;
    std::vector<std::string> expected = others;
    expected.insert(expected.end(), start.glue.begin(), start.glue.end());
    for (const std::string& name : start.nameServers) expected.push_back("hostwarden.test NS " + name);
    expected.push_back("hostwarden.test SOA " + soa);
    std::ranges::sort(expected);
    EXPECT_EQ(Records(*db), expected) << start.what;
  }
}

TEST(ZoneApexRecords, RestartsChangeOnlyTheServicesRowsOnSqlite) {
  hwtest::TempDir folder;
  RestartsChangeOnlyTheServicesRows("sqlite:" + folder.File("dns.db"), kSqliteSchema);
}

TEST(ZoneApexRecords, RestartsChangeOnlyTheServicesRowsOnPostgresql) {
  HW_TEST_POSTGRES_OR_SKIP(server);
  const hwtest::ScratchDatabase scratch(server, "hw_zone_apex_");
  RestartsChangeOnlyTheServicesRows(scratch.connection(), kPostgresSchema);
}

// ns.<zone> gets no address of the service's where records of someone else's give it one, and a
// name server inside the zone at an account's host name is refused: either would stand beside the
// other's address.
TEST(ZoneApexRecords, NoGlueBesideAnotherAddressOfTheName) {
  hwtest::TempDir folder;
  const std::string database = "sqlite:" + folder.File("dns.db");
  ASSERT_TRUE(OpenStore(database, kSqliteSchema, {"--nameserver", "ns1.example.net"})->Create(AccountNamed("alice")));
  const auto db = OpenDatabase(database);
  AddRecord(*db, "ns.hostwarden.test", "A", "192.0.2.9");
  OpenStore(database, kSqliteSchema, {});
  EXPECT_EQ(Records(*db, "name = 'ns.hostwarden.test'"), std::vector<std::string>{"ns.hostwarden.test A 192.0.2.9"});
  EXPECT_EQ(NameServersIn(*db), std::vector<std::string>{"ns.hostwarden.test"});

  const std::vector<std::string> before = Records(*db);
  EXPECT_EQ(OpeningError(database, kSqliteSchema, {"--nameserver", "alice.hostwarden.test=192.0.2.1"}),
            "--nameserver alice.hostwarden.test is the host name of the account alice; name the name server otherwise");
  EXPECT_EQ(Records(*db), before);
}

// A zone an administrator keeps (adopted): its SOA and NS records stay theirs, so the defaults add
// nothing and named name servers are refused.
TEST(ZoneApexRecords, AnAdoptedZoneKeepsItsApex) {
  hwtest::TempDir folder;
  const std::string database = "sqlite:" + folder.File("dns.db");
  const auto db = OpenDatabase(database);
  std::ifstream schema(kSqliteSchema);
  db->RunScript(std::string(std::istreambuf_iterator<char>(schema), std::istreambuf_iterator<char>()));
  db->Query("INSERT INTO domains (name, type) VALUES ('hostwarden.test', 'NATIVE')");
  AddRecord(*db, "hostwarden.test", "SOA", "ns.hostwarden.test hostmaster.hostwarden.test 7 7200 900 1209600 300");
  AddRecord(*db, "hostwarden.test", "NS", "ns.hostwarden.test");
  const std::vector<std::string> before = Records(*db);
  EXPECT_EQ(OpeningError(database, kSqliteSchema, {}, true), "");
  EXPECT_EQ(Records(*db), before);
  EXPECT_EQ(OpeningError(database, kSqliteSchema, {"--hostmaster", "dns@example.org"}, true),
            "the SOA and NS records of the zone hostwarden.test are not the service's (the zone was adopted), so"
            " --nameserver and --hostmaster cannot apply to it");
  EXPECT_EQ(Records(*db), before);
}

// The zone of a version that marked nothing is the service's own when its SOA and NS records are as
// that version wrote them: the defaults give ns.<zone> its address, and named name servers apply.
TEST(ZoneApexRecords, AZoneOfAnEarlierVersionIsTheServicesWhenItsApexIsAsThatVersionWroteIt) {
  struct Case {
    const char* what;
    std::string change;  // what an administrator did to it
    bool claimed;
  };
  const Case cases[] = {
      {"as it was written", "", true},
      {"another hostmaster",
       "UPDATE records SET content = 'ns.hostwarden.test admin.example.org 3 10800 3600 604800 60' WHERE type = 'SOA'",
       false},
      {"a second name server",
       "INSERT INTO records (domain_id, name, type, content, ttl, prio, disabled, auth)"
       " SELECT domain_id, name, 'NS', 'ns.other.example', ttl, 0, FALSE, TRUE FROM records WHERE type = 'SOA'",
       false},
  };
  for (const Case& c : cases) {
    hwtest::TempDir folder;
    const std::string database = "sqlite:" + folder.File("dns.db");
    OpenStore(database, kSqliteSchema, {});
    const auto db = OpenDatabase(database);
    db->Query("DELETE FROM records WHERE type = 'A'");
    db->Query("DROP TABLE ddns_apex");
    if (!c.change.empty()) db->Query(c.change);
    const std::vector<std::string> before = Records(*db);
    const std::uint64_t serial = SerialOf(Soa(*db));
    OpenStore(database, kSqliteSchema, {});
    EXPECT_EQ(Records(*db, "type = 'A'"),
              c.claimed ? std::vector<std::string>{"ns.hostwarden.test A 127.0.0.1"} : std::vector<std::string>{})
        << c.what;
    EXPECT_EQ(SerialOf(Soa(*db)), serial + (c.claimed ? 1 : 0)) << c.what;
    EXPECT_EQ(OpeningError(database, kSqliteSchema, {"--nameserver", "ns1.example.net"}).empty(), c.claimed) << c.what;
    if (!c.claimed) {
      EXPECT_EQ(Records(*db), before) << c.what;
    }
  }
}

}  // namespace
