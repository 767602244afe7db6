#include "service/ServiceConfig.h"

#include <algorithm>
#include <fstream>
#include <set>

#include "common/Text.h"
#include "service/ServiceOptions.h"

namespace hw::service {
namespace {

// A configuration is a page of settings; anything larger is no configuration of ours.
constexpr std::size_t kMaxConfigBytes = 64 * 1024;
// Options that take no value: "true" gives them, "false" leaves them out.
const std::set<std::string> kFlags = {"adopt-zone"};
// Options that only make sense on the command line.
const std::set<std::string> kCommandLineOnly = {"config", "check-config", "help", "h"};
// Options that may stand more than once, each time adding to a list: the list the command line
// gives takes the place of the file's whole, as a single value on it would.
const std::set<std::string> kRepeatable = {"nameserver"};

// Whether the line's option is a list that the command line gives too.
bool ListOnCommandLine(const std::vector<std::string>& line, const std::vector<std::string>& given) {
  return !line.empty() && kRepeatable.contains(line.front().substr(2)) &&
         std::ranges::find(given, line.front()) != given.end();
}

// The file's text, or nothing (with `error`) when it cannot be read whole within the bound.
std::optional<std::string> ReadConfig(const std::string& file, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = file + ": cannot be read";
    return std::nullopt;
  }
  std::string text(kMaxConfigBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxConfigBytes) {
    error = file + ": larger than a configuration can be (64 KiB)";
    return std::nullopt;
  }
  return text;
}

// One line as command-line arguments (none for a blank line or a comment); false, with `reason`,
// for a line that is wrong.
bool ArgumentsOf(const std::string& line, std::vector<std::string>& out, std::string& reason) {
  // A file written on another system ends its lines with CR LF; the CR is no part of the value.
  const std::string text = TrimBlanks(line.ends_with('\r') ? std::string_view(line).substr(0, line.size() - 1) : line);
  if (text.empty() || text.front() == '#') return true;
  // A comment after a value would become part of it (a database file named "dns.db   # main zone").
  if (text.find(" #") != std::string::npos || text.find("\t#") != std::string::npos) {
    reason = "a comment stands on a line of its own, not after a value: " + text;
    return false;
  }
  const auto equals = text.find('=');
  if (equals == std::string::npos) {
    reason = "expected 'name = value', not: " + text;
    return false;
  }
  const std::string name = TrimBlanks(std::string_view(text).substr(0, equals));
  const std::string value = TrimBlanks(std::string_view(text).substr(equals + 1));
  if (name.empty() || kCommandLineOnly.contains(name) || name.starts_with("-")) {
    reason = "'" + name + "' is no setting of the configuration file";
    return false;
  }
  if (kFlags.contains(name)) {
    if (value != "true" && value != "false") {
      reason = name + " takes true or false, not " + value;
      return false;
    }
    if (value == "true") out.push_back("--" + name);
    return true;
  }
  out.insert(out.end(), {"--" + name, value});
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> WithConfiguration(const std::vector<std::string>& arguments, std::string& error) {
  std::vector<std::string> combined, given;
  std::string file;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != "--config") {
      given.push_back(arguments[i]);
      continue;
    }
    if (i + 1 == arguments.size()) {
      error = "--config needs a value";
      return std::nullopt;
    }
    file = arguments[++i];
  }
  if (file.empty()) return arguments;
  const auto text = ReadConfig(file, error);
  if (!text) return std::nullopt;
  std::size_t number = 0;
  for (std::size_t start = 0; start < text->size();) {
    const std::size_t end = std::min(text->find('\n', start), text->size());
    ++number;
    std::vector<std::string> line;
    std::string reason;
    // Each line is checked on its own, so that a wrong value is told with its line.
    if (!ArgumentsOf(text->substr(start, end - start), line, reason) ||
        (!line.empty() && !ParseSettings(line, reason))) {
      error = file + ":" + std::to_string(number) + ": " + reason;
      return std::nullopt;
    }
    if (!ListOnCommandLine(line, given)) combined.insert(combined.end(), line.begin(), line.end());
    start = end + 1;
  }
  combined.insert(combined.end(), given.begin(), given.end());
  return combined;
}

}  // namespace hw::service
