/*
 * Maps each kind of settings refusal to its text in the language table, passing the adduser
 * command or the file name where used.
 */
#include "account/SettingsRefusalText.h"

#include "i18n/LangTable.h"

namespace hw {

std::string SettingsRefusalText(const SettingsRefusal& refusal) {
  switch (refusal.kind) {
    case SettingsRefusal::Kind::NotInGroup:
      return GetLangStr("35", "sudo adduser " + refusal.user + " " + refusal.group);
    case SettingsRefusal::Kind::GroupNotYetApplied:
      return GetLangStr("36");
    // Unusable leaves the switch for the text that names the settings file.
    case SettingsRefusal::Kind::Unusable:
      break;
  }
  return GetLangStr("37", refusal.file);
}

}  // namespace hw
