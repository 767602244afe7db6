#include "service/ZoneApex.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "common/Text.h"
#include "service/ClientAddress.h"

namespace hw::service {
namespace {

// RFC 1035's limits, of a name in text without escapes: a label of up to 63 bytes, a name of up to
// 253 (255 on the wire).
constexpr std::size_t kMaxLabelBytes = 63;
constexpr std::size_t kMaxNameBytes = 253;

bool IsAsciiLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A label of a host name (RFC 1123): letters, digits and '-', not at either end.
bool IsHostLabel(std::string_view label) {
  return !label.empty() && label.size() <= kMaxLabelBytes && label.front() != '-' && label.back() != '-' &&
         std::ranges::all_of(label, [](char c) { return IsAsciiLetterOrDigit(c) || c == '-'; });
}

// A host name in lower case without its final dot; nothing for text that is none, of one label only
// (a top-level name serves no zone), or whose last label is all digits (an address, not a name).
std::optional<std::string> HostNameOf(std::string_view text) {
  if (text.ends_with('.')) text.remove_suffix(1);
  const std::string name = AsciiLower(text);
  if (name.size() > kMaxNameBytes || name.find('.') == std::string::npos) return std::nullopt;
  std::string_view label;
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t end = std::min(name.find('.', start), name.size());
    label = std::string_view(name).substr(start, end - start);
    if (!IsHostLabel(label)) return std::nullopt;
    start = end + 1;
  }
  if (std::ranges::all_of(label, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return name;
}

// The part of a mailbox before the '@', as one label: letters, digits, '-', '_', '+' and single
// dots inside it. Other characters a mail address may hold would need escapes of their own in the
// zone's text, and a mailbox of a DNS administrator has no use for them.
bool IsMailboxPart(std::string_view local) {
  return !local.empty() && local.size() <= kMaxLabelBytes && local.front() != '.' && local.back() != '.' &&
         local.find("..") == std::string_view::npos && std::ranges::all_of(local, [](char c) {
           return IsAsciiLetterOrDigit(c) || std::string_view("-_+.").find(c) != std::string_view::npos;
         });
}

// The first label of a name in DNS form, its "\." read as dots; nothing for any other escape.
// `rest` gets what follows the label's dot.
std::optional<std::string> FirstLabelOf(std::string_view text, std::string_view& rest) {
  std::string label;
  std::size_t i = 0;
  for (; i < text.size() && text[i] != '.'; ++i) {
    if (text[i] == '\\' && (++i == text.size() || text[i] != '.')) return std::nullopt;
    label += text[i];
  }
  if (i == text.size()) return std::nullopt;
  rest = text.substr(i + 1);
  return label;
}

// The mailbox as a DNS name: its own part one label, with its dots escaped.
std::optional<std::string> MailboxName(std::string_view local, std::string_view domain) {
  const auto host = HostNameOf(domain);
  if (!IsMailboxPart(local) || !host || local.size() + 1 + host->size() > kMaxNameBytes) return std::nullopt;
  std::string name;
  for (const char c : local) name += c == '.' ? std::string("\\.") : std::string(1, c);
  return name + "." + *host;
}

bool InZone(const std::string& name, const std::string& zone) { return name == zone || name.ends_with("." + zone); }

}  // namespace

std::string ZoneOf(const std::string& domainSuffix) {
  return domainSuffix.starts_with('.') ? domainSuffix.substr(1) : domainSuffix;
}

std::optional<NameServer> ParseNameServer(const std::string& text, std::string& error) {
  const std::size_t equals = text.find('=');
  const auto name = HostNameOf(std::string_view(text).substr(0, equals));
  if (!name) {
    error =
        "--nameserver takes a host name of two labels or more (letters, digits and '-'), not " + text.substr(0, equals);
    return std::nullopt;
  }
  NameServer server{*name, {}};
  if (equals == std::string::npos) return server;
  const std::string addresses = text.substr(equals + 1);
  for (std::size_t start = 0; start <= addresses.size();) {
    const std::size_t end = std::min(addresses.find(',', start), addresses.size());
    const std::string address = addresses.substr(start, end - start), form = RecordForm(address);
    start = end + 1;
    if (!IsIpAddress(address) || form == "0.0.0.0" || form == "::") {
      error = "--nameserver " + *name + ": '" + address + "' is no IPv4 or IPv6 address of a host";
      return std::nullopt;
    }
    if (std::ranges::find(server.addresses, form) != server.addresses.end()) {
      error = "--nameserver " + *name + ": the address " + form + " is given twice";
      return std::nullopt;
    }
    server.addresses.push_back(form);
  }
  return server;
}

std::optional<std::string> ParseHostmaster(const std::string& text, std::string& error) {
  std::optional<std::string> name;
  std::string_view rest;
  if (const std::size_t at = text.find('@'); at != std::string::npos)
    name = MailboxName(std::string_view(text).substr(0, at), std::string_view(text).substr(at + 1));
  else if (const auto local = FirstLabelOf(text, rest))
    name = MailboxName(*local, rest);
  if (!name)
    error =
        "--hostmaster takes a mailbox as a DNS name (hostmaster.example.org) or a mail address"
        " (hostmaster@example.org), not " +
        text;
  return name;
}

bool ApexFitsZone(const ZoneApex& apex, const std::string& zone, std::string& error) {
  const std::string lowerZone = AsciiLower(zone);
  std::set<std::string> named;
  for (const NameServer& server : apex.nameServers) {
    const bool inside = InZone(server.name, lowerZone);
    if (!named.insert(server.name).second)
      error = "--nameserver " + server.name + " is named twice";
    else if (inside && server.addresses.empty())
      error = "--nameserver " + server.name + " lies inside the zone " + zone +
              ", which must hold its addresses: " + server.name + "=ADDRESS[,ADDRESS...]";
    else if (!inside && !server.addresses.empty())
      error = "--nameserver " + server.name + " lies outside the zone " + zone +
              ", which cannot hold its addresses: name it without them";
    else
      continue;
    return false;
  }
  return true;
}

std::vector<NameServer> NameServersOf(const ZoneApex& apex, const std::string& zone) {
  if (!apex.nameServers.empty()) return apex.nameServers;
  return {NameServer{"ns." + zone, {apex.defaultAddress}}};
}

std::string HostmasterOf(const ZoneApex& apex, const std::string& zone) {
  return apex.hostmaster.empty() ? "hostmaster." + zone : apex.hostmaster;
}

std::string DefaultNameServerAddress(const std::string& listenHost) {
  if (!IsIpAddress(listenHost)) return "127.0.0.1";
  const std::string form = RecordForm(listenHost);
  if (form == "0.0.0.0") return "127.0.0.1";
  if (form == "::") return "::1";
  return form;
}

}  // namespace hw::service
