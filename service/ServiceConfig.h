#pragma once
#include <optional>
#include <string>
#include <vector>

namespace hw::service {

// The command line with the settings of an operator's configuration file before it, so that the
// command line wins: "--config FILE" anywhere among `arguments` names the file. The file holds one
// setting a line, "name = value" with the long options' names ("database = sqlite:/var/lib/x.db",
// "adopt-zone = true"), blank lines and lines starting with "#"; a list ("nameserver") takes a line
// for each of its values, and the command line's list replaces the file's. Nothing, with `error`
// naming the file, the line and the reason, when the file cannot be read, is too large, or a line is
// wrong.
std::optional<std::vector<std::string>> WithConfiguration(const std::vector<std::string>& arguments, std::string& error);

}  // namespace hw::service
