// The service's zone as a secondary DNS server takes it from PowerDNS (AXFR), checked by BIND's
// named-checkzone as strictly as it checks: with the name servers left to the defaults, with named
// ones, and after restarts that change them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "ddns/Envelope.h"
#include "ddns/HttpClient.h"
#include "fixtures/ChildProcess.h"
#include "fixtures/RunningService.h"
#include "fixtures/TempDir.h"

namespace {

using namespace std::chrono_literals;
using hwtest::RunningDns;
using hwtest::RunningService;

constexpr const char* kZone = "hostwarden.test";

struct Transfer {
  std::set<std::string> records;  // "name type data", the SOA's data its two names only
  std::uint64_t serial = 0;
};

// dig's text of a transfer, which names the SOA at its start and at its end.
Transfer ReadTransfer(const std::string& text) {
  Transfer transfer;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string name, ttl, kind, type, data, field;
    if (!(fields >> name >> ttl >> kind >> type) || name.starts_with(";")) continue;
    for (int taken = 0; fields >> field; ++taken) {
      if (type == "SOA" && taken == 2) transfer.serial = std::stoull(field);
      if (type != "SOA" || taken < 2) data += (data.empty() ? "" : " ") + field;
    }
    transfer.records.insert(name + " " + type + " " + data);
  }
  return transfer;
}

std::uint64_t SerialSeenBy(const RunningDns& dns) {
  std::istringstream fields(dns.Ask(kZone, "SOA"));
  std::string skip;
  std::uint64_t serial = 0;
  fields >> skip >> skip >> serial;
  return serial;
}

// named-checkzone's verdict on the zone, as strict as it can be made, with what it said. It looks up
// the addresses of name servers outside the zone through the system's resolver: in a network
// namespace of its own, with no interface up, that lookup leaves nothing behind the machine.
std::pair<int, std::string> CheckedZone(const hwtest::TempDir& folder, const std::string& text) {
  // The child appends to its output file: each check starts it anew.
  const std::string file = folder.Write("zone.txt", text), output = folder.Write("checkzone.txt", "");
  std::vector<std::string> arguments = {
      "--net", "named-checkzone", "-k", "fail", "-n", "fail", "-m", "fail", "-M", "fail", "-S", "fail", kZone, file};
  if (::getuid() != 0) arguments.insert(arguments.begin(), "--map-root-user");
  hwtest::ChildProcess check("/usr/bin/unshare", folder.path(), {}, arguments, output);
  return {check.WaitForExit(30s).value_or(-1), hwtest::ReadFileText(output)};
}

// Each start changes the zone's name servers, glue or hostmaster; the account registered at the
// first keeps its record throughout.
TEST(ServiceZone, ASecondaryLoadsItAndFollowsEveryChangeOfItsNameServers) {
  struct Start {
    const char* what;
    std::vector<std::string> options;
    std::set<std::string> apex;
  };
  const std::set<std::string> defaults = {"hostwarden.test. SOA ns.hostwarden.test. hostmaster.hostwarden.test.",
                                          "hostwarden.test. NS ns.hostwarden.test.", "ns.hostwarden.test. A 127.0.0.1"};
  const Start starts[] = {
      {"the defaults", {}, defaults},
      {"named, one inside the zone with both families and one outside",
       {"--nameserver", "ns1.hostwarden.test=192.0.2.53,2001:db8::53", "--nameserver", "ns2.example.net",
        "--hostmaster", "first.last@example.org"},
       {"hostwarden.test. SOA ns1.hostwarden.test. first\\.last.example.org.",
        "hostwarden.test. NS ns1.hostwarden.test.", "hostwarden.test. NS ns2.example.net.",
        "ns1.hostwarden.test. A 192.0.2.53", "ns1.hostwarden.test. AAAA 2001:db8::53"}},
      {"named otherwise, the hostmaster left to its default",
       {"--nameserver", "ns2.example.net", "--nameserver", "ns3.hostwarden.test=198.51.100.53"},
       {"hostwarden.test. SOA ns2.example.net. hostmaster.hostwarden.test.", "hostwarden.test. NS ns2.example.net.",
        "hostwarden.test. NS ns3.hostwarden.test.", "ns3.hostwarden.test. A 198.51.100.53"}},
      {"the defaults again", {}, defaults},
  };
  hwtest::TempDir data;
  const std::string file = data.File("dns.db");
  std::optional<RunningDns> dns;  // once the first start has made the zone
  std::uint64_t serial = 0;
  for (const Start& start : starts) {
    const RunningService service("sqlite:" + file, start.options);
    if (!dns) {
      dns.emplace(std::vector<std::string>{"--launch=gsqlite3", "--gsqlite3-database=" + file});
      hw::HttpClient client;
      ASSERT_EQ(client.Post(service.url("/sj.php"), hw::BuildEnvelope("alice", "secret1", "0011223344AA")),
                "##alice.hostwarden.test now points to 127.0.0.1");
    }
    // A change in the same second as the one before rises a second later.
    EXPECT_TRUE(hwtest::WaitUntil([&] { return SerialSeenBy(*dns) > serial; }, 10s)) << start.what;
    const std::string text = dns->Transfer(kZone);
    const Transfer transfer = ReadTransfer(text);
    std::set<std::string> expected = start.apex;
    expected.insert("alice.hostwarden.test. A 127.0.0.1");
    EXPECT_EQ(transfer.records, expected) << start.what << ":\n" << text;
    EXPECT_GT(transfer.serial, serial) << start.what;
    serial = transfer.serial;
    const auto [status, said] = CheckedZone(data, text);
    EXPECT_EQ(status, 0) << start.what << ": " << said << text;
  }
}

// Without --nameserver the check warns that the zone cannot be delegated, and passes; an address
// that the zone cannot hold fails it.
TEST(ServiceZone, TheCheckOfTheConfigurationWarnsOfAZoneWithoutNameServers) {
  const std::string warning =
      "warning: without --nameserver the zone hostwarden.test has the one name server ns.hostwarden.test at 127.0.0.1:"
      " it loads, but cannot be delegated";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string said, notSaid;
  };
  const Case cases[] = {
      {{"--listen", "0.0.0.0:17861"}, 0, warning, ""},
      {{"--nameserver", "ns1.example.net", "--nameserver", "ns2.hostwarden.test=192.0.2.53"},
       0,
       "the configuration is valid",
       "warning: without --nameserver"},
      {{"--nameserver", "ns1.example.net=192.0.2.53"},
       2,
       "--nameserver ns1.example.net lies outside the zone hostwarden.test, which cannot hold its addresses: name it"
       " without them",
       "warning: without --nameserver"},
  };
  hwtest::TempDir folder;
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("--check-config");
    const std::string output = folder.Write("output", "");
    hwtest::ChildProcess check(hwtest::ServiceProgram(), folder.path(), {}, arguments, output);
    EXPECT_EQ(check.WaitForExit(10s), c.status) << c.arguments[0];
    const std::string text = hwtest::ReadFileText(output);
    EXPECT_NE(text.find(c.said), std::string::npos) << text;
    if (!c.notSaid.empty()) {
      EXPECT_EQ(text.find(c.notSaid), std::string::npos) << text;
    }
  }
}

}  // namespace
