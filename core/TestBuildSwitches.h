#pragma once

namespace hw {

// A test build holds no real settings file or service address: it uses the ones that
// HOSTWARDEN_TEST_SETTINGS_DB and HOSTWARDEN_TEST_SERVICE_HOST name, and none without them;
// HOSTWARDEN_TEST_CLOSING_DATE stands for the build's closing instant ("none" or
// "YYYY-MM-DD HH:MM:SS"). A shipped build ignores them.
void ApplyAccountTestSwitches();

}  // namespace hw
