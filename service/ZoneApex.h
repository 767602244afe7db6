#pragma once
#include <optional>
#include <string>
#include <vector>

namespace hw::service {

// A name server of the zone: its host name (lower case, without the final dot) and the addresses of
// its glue (record form), which only a name inside the zone has.
struct NameServer {
  std::string name;
  std::vector<std::string> addresses;
  bool operator==(const NameServer&) const = default;
};

// The zone's apex as the operator names it (--nameserver, --hostmaster): the NS records in this
// order, the first also the SOA's MNAME, and the SOA's RNAME. Without name servers the zone has one,
// ns.<zone>, at `defaultAddress`; without a hostmaster it is hostmaster.<zone>.
struct ZoneApex {
  std::vector<NameServer> nameServers;
  std::string hostmaster;  // in DNS form
  std::string defaultAddress = "127.0.0.1";
  // Whether the operator named any of it: a zone whose apex is not the service's is refused such.
  bool Chosen() const { return !nameServers.empty() || !hostmaster.empty(); }
};

// The zone of a domain suffix (".hostwarden.test" is "hostwarden.test").
std::string ZoneOf(const std::string& domainSuffix);

// "NAME[=ADDRESS,...]" as --nameserver takes it; nothing, with `error`, for a name that is no host
// name of two labels or more, or an address that is none (or the unspecified one), or one twice.
std::optional<NameServer> ParseNameServer(const std::string& text, std::string& error);

// --hostmaster in DNS form ("hostmaster.example.org", a dot inside the mailbox's own part written
// "\.") or as a mail address ("first.last@example.org", which becomes "first\.last.example.org");
// nothing, with `error`, for anything else.
std::optional<std::string> ParseHostmaster(const std::string& text, std::string& error);

// Whether the apex fits the zone: a name inside it takes its addresses here (the zone would not
// load without them), a name outside it takes none (glue the zone cannot hold), and no name twice.
bool ApexFitsZone(const ZoneApex& apex, const std::string& zone, std::string& error);

// The name servers and the hostmaster, the defaults put in where none was named.
std::vector<NameServer> NameServersOf(const ZoneApex& apex, const std::string& zone);
std::string HostmasterOf(const ZoneApex& apex, const std::string& zone);

// The address of ns.<zone> when no name server is named: the address the service listens on when
// it is a single address (the machine's own, where PowerDNS beside it is usually reached too), else
// the loopback address of its family (the IPv6 one for "::").
std::string DefaultNameServerAddress(const std::string& listenHost);

}  // namespace hw::service
