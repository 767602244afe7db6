#pragma once
#include <string>

#include "settings/SettingsRefusal.h"

namespace hw {

// What the user reads when the settings cannot keep an account: why, and what to do, in the user's
// language.
std::string SettingsRefusalText(const SettingsRefusal& refusal);

}  // namespace hw
