/*
 * In a test build, sends the settings file, the service host and the closing instant to the values
 * of the test switches that are set, and refuses a closing text it cannot read.
 */
#include "core/TestBuildSwitches.h"

#include <cstdio>
#include <optional>
#include <string>

#include "common/AppError.h"
#include "ddns/ServiceEndpoints.h"
#include "lifetime/ClosingSchedule.h"
#include "platform/TestSwitches.h"
#include "settings/SettingsStore.h"

namespace hw {
namespace {

// The closing instant as the build value HOSTWARDEN_CLOSING_DATE writes it: "none", or
// "YYYY-MM-DD HH:MM:SS".
std::optional<DateTime> ClosingInstantOf(const std::string& text) {
  if (text == "none") return std::nullopt;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char end = 0;
  std::optional<DateTime> instant;
  // The trailing %c catches anything after the seconds: "2013-06-30 00:00:00x" makes sscanf return
  // 7, not 6, so the text is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &year, &month, &day, &hour, &minute, &second, &end) == 6)
    instant = DateTime::FromParts(year, month, day, hour, minute, second, 0);
  // Also reached when the six parts name no instant that FromParts accepts.
  if (!instant) throw AppError("HOSTWARDEN_TEST_CLOSING_DATE takes 'YYYY-MM-DD HH:MM:SS' or none, not '" + text + "'");
  return instant;
}

}  // namespace

void ApplyAccountTestSwitches() {
  if (const char* file = TestSwitch("HOSTWARDEN_TEST_SETTINGS_DB")) SetSettingsFile(file);
  if (const char* host = TestSwitch("HOSTWARDEN_TEST_SERVICE_HOST")) SetServiceHost(host);
  // "none" clears the closing instant, so the service never closes and no countdown is shown.
  if (const char* instant = TestSwitch("HOSTWARDEN_TEST_CLOSING_DATE")) SetClosingDate(ClosingInstantOf(instant));
}

}  // namespace hw
