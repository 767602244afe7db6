#pragma once
#include <optional>
#include <string>

namespace hw {

// Why this program's user cannot keep the machine's account in the settings file, in facts a
// window or a log line can put in words. The installation shares the file through a group; a user
// outside it (every desktop user right after the package is installed, unless added) can neither
// register nor keep a name here, and must be told rather than see a registration vanish.
struct SettingsRefusal {
  enum class Kind {
    NotInGroup,          // the group that may write the settings does not have this user
    GroupNotYetApplied,  // it has the user, but this session began before the user joined it
    Unusable,            // anything else: the folder missing, rights, a file that is not ours
  };
  Kind kind = Kind::Unusable;
  std::string file;    // the settings file
  std::string user;    // this program's user, by name (or number, where it has no name)
  std::string group;   // the group that may write the settings (the two group kinds only)
  std::string reason;  // the whole story in one line, for the log
};

// Nothing when the settings file opens with full access (and the key is there or could be made);
// otherwise why not.
std::optional<SettingsRefusal> WhySettingsRefused();

}  // namespace hw
