/*
 * Turns command-line arguments into ServiceOptions in two stages. ParseSettings walks the
 * name/value pairs, checks each setting on its own and writes it into a default-filled
 * ServiceOptions through tables of member pointers. ParseServiceOptions then checks the settings
 * that go together and fills in the values derived from others. Any failure returns nothing and
 * leaves a message in `error`.
 */
#include "service/ServiceOptions.h"

#include <charconv>
#include <map>

#include "service/ClientAddress.h"

namespace hw::service {
namespace {

// "host:port" or "[v6-host]:port".
bool SplitListen(const std::string& text, std::string& hostOut, int& portOut) {
  // The last colon splits host from port, so an unbracketed IPv6 host still parses: "::1:8080"
  // gives host "::1" and port 8080.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = text.substr(0, colon);
  // Brackets come off only as a matching pair: "[::1]:53" gives "::1", while "[]:53" leaves an
  // empty host and fails below.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  int port = -1;
  const char* digits = text.data() + colon + 1;
  const auto [end, error] = std::from_chars(digits, text.data() + text.size(), port);
  // Fails on an empty host, on a port that is missing, not all digits or followed by other text,
  // and on any port outside 0..65535. "-1" parses but fails the range check, while 0 passes.
  if (host.empty() || error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535)
    return false;
  hostOut = host;
  portOut = port;
  return true;
}

// A count above 0, into `out`; false for anything else.
bool ParseCount(const std::string& text, unsigned& out) {
  unsigned count = 0;
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), count);
  // from_chars for unsigned takes no sign, so "-3" fails. A value beyond unsigned's range is
  // reported as out of range and fails too, as does 0.
  if (failed != std::errc() || end != text.data() + text.size() || count == 0) return false;
  out = count;
  return true;
}

}  // namespace

std::optional<ServiceOptions> ParseServiceOptions(const std::vector<std::string>& arguments, std::string& error) {
  auto options = ParseSettings(arguments, error);
  if (!options) return std::nullopt;
  // Only one of the two TLS files is refused. Both or neither pass.
  if (options->tlsCertificate.empty() != options->tlsKey.empty()) {
    error = "--tls-cert and --tls-key go together";
    return std::nullopt;
  }
  // This is filled only after every argument is read, so the default follows --database wherever
  // it stands on the line.
  if (options->keyFile.empty()) options->keyFile = DefaultKeyFile(options->database);
  if (!ApexFitsZone(options->apex, ZoneOf(options->domainSuffix), error)) return std::nullopt;
  options->apex.defaultAddress = DefaultNameServerAddress(options->host);
  return options;
}

std::optional<ServiceOptions> ParseSettings(const std::vector<std::string>& arguments, std::string& error) {
  ServiceOptions options;
  const std::map<std::string, std::string*> values = {
      {"--port-file", &options.portFile},     {"--database", &options.database},
      {"--pdns-schema", &options.pdnsSchema}, {"--domain-suffix", &options.domainSuffix},
      {"--clock-start", &options.clockStart}, {"--offer-version", &options.offerVersion},
      {"--builds", &options.buildsFolder},    {"--apt", &options.aptFolder},    {"--trusted-proxy", &options.trustedProxy},
      {"--metrics-port-file", &options.metricsPortFile}, {"--tls-cert", &options.tlsCertificate},
      {"--tls-key", &options.tlsKey},         {"--key-file", &options.keyFile},
      {"--previous-key-file", &options.previousKeyFile},
  };
  const std::map<std::string, bool*> flags = {{"--adopt-zone", &options.adoptZone},
                                              {"--check-config", &options.checkConfig}};
  // Arguments come in name/value pairs, so i steps by two, and a flag in between moves i by one on
  // its own. For example, ["--adopt-zone", "--port-file", "p"] sets adoptZone, then reads
  // "--port-file" at index 1 with "p" as its value.
  for (std::size_t i = 0; i < arguments.size(); i += 2) {
    while (flags.contains(arguments[i])) {  // a flag takes no value
      *flags.at(arguments[i]) = true;
      // A flag that ends the arguments ends the parse here, with the options read so far.
      if (++i == arguments.size()) return options;
    }
    const std::string& name = arguments[i];
    if (i + 1 >= arguments.size()) {
      error = name + " needs a value";
      return std::nullopt;
    }
    const std::string& value = arguments[i + 1];
    const std::map<std::string, unsigned*> counts = {{"--max-per-address", &options.perAddress},
                                                     {"--reload-drain", &options.reloadDrainSeconds},
                                                     {"--record-changes", &options.recordChanges},
                                                     {"--database-connections", &options.databaseConnections},
                                                     {"--memory-accounts", &options.memoryAccounts}};
    if (const auto count = counts.find(name); count != counts.end()) {
      if (!ParseCount(value, *count->second)) {
        error = name + " takes a number above 0, not " + value;
        return std::nullopt;
      }
    } else if (name == "--listen") {
      if (!SplitListen(value, options.host, options.port)) {
        error = "--listen takes host:port, not " + value;
        return std::nullopt;
      }
    } else if (name == "--metrics-listen") {
      // The word none clears metricsHost, which turns the metrics page off. An address sets the
      // host and port together.
      if (value == "none") {
        options.metricsHost.clear();
      } else if (!SplitListen(value, options.metricsHost, options.metricsPort)) {
        error = "--metrics-listen takes host:port or none, not " + value;
        return std::nullopt;
      }
    } else if (name == "--nameserver") {
      const auto server = ParseNameServer(value, error);
      if (!server) return std::nullopt;
      // --nameserver may repeat: each one appends to the apex's list, while any other repeated
      // option keeps its last value.
      options.apex.nameServers.push_back(*server);
    } else if (name == "--hostmaster") {
      const auto hostmaster = ParseHostmaster(value, error);
      if (!hostmaster) return std::nullopt;
      options.apex.hostmaster = *hostmaster;
    } else if (const auto found = values.find(name); found != values.end()) {
      *found->second = value;
    } else {
      error = "unknown option " + name;
      return std::nullopt;
    }
  }
  // Compared as an address, not as text: any spelling of the proxy's address ("2001:DB8:0::7") is
  // the one form its connections' peers are printed in, so its clients are never taken for it.
  if (!options.trustedProxy.empty()) {
    if (!IsIpAddress(options.trustedProxy)) {
      error = "--trusted-proxy takes an IPv4 or IPv6 address, not " + options.trustedProxy;
      return std::nullopt;
    }
    options.trustedProxy = RecordForm(options.trustedProxy);
  }
  return options;
}

std::string DefaultKeyFile(const std::string& database) {
  // Only an SQLite target gives a path. The 7 characters of "sqlite:" are cut, so
  // "sqlite:data/h.db" yields "data/h.db.key".
  const std::string file = database.starts_with("sqlite:") ? database.substr(7) : std::string();
  // An empty path, the in-memory database and a PostgreSQL target have no file to sit beside, so
  // the fixed name is used.
  return file.empty() || file == ":memory:" ? "hostwarden-service.key" : file + ".key";
}

std::string ServiceUsage() {
  return "usage: hostwarden-service [--listen HOST:PORT] [--port-file FILE] [--database sqlite:FILE|POSTGRESQL]\n"
         "       [--key-file FILE] [--previous-key-file FILE] [--pdns-schema FILE] [--domain-suffix .ZONE]\n"
         "       [--nameserver NAME[=ADDRESS,...]]... [--hostmaster MAILBOX]\n"
         "       [--clock-start 'YYYY-MM-DD HH:MM:SS']\n"
         "       [--offer-version A.B.C.D] [--builds FOLDER] [--apt FOLDER] [--trusted-proxy ADDRESS] [--adopt-zone]\n"
         "       [--max-per-address N] [--metrics-listen HOST:PORT|none] [--metrics-port-file FILE]\n"
         "       [--tls-cert FILE --tls-key FILE] [--reload-drain SECONDS] [--record-changes N]\n"
         "       [--database-connections N] [--memory-accounts N] [--config FILE] [--check-config]\n";
}

}  // namespace hw::service
