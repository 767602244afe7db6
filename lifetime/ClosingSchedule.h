#pragma once
#include <optional>
#include <string>

#include "lifetime/DateTime.h"

namespace hw {

// When the service closes: the build's HOSTWARDEN_CLOSING_DATE, by default the start of 2013-06-30;
// a clock reading equal to it is still open. Nothing when the service has announced no closing: then
// it never closes, and there is no countdown to show or to be reminded of.
const std::optional<DateTime>& ClosingDate();
// Another closing instant, or none, for the rest of the run: a test's, as a build would set it.
void SetClosingDate(std::optional<DateTime> instant);

// The language id that selects the Traditional Chinese closing texts; every other id gets English.
inline constexpr unsigned kTraditionalChineseLangId = 1028;

// True when a closing is announced and the reading is strictly later than it.
bool IsServiceClosed(const DateTime& reading);

// Whole days between `now` and ClosingDate (either direction, time of day included, truncated)
// plus 1, so the closing day itself still counts as one day. Only for an announced closing.
int DaysToClosing(const DateTime& now);

// Texts about the closing; they are built in, not looked up in the language file.
std::string CountdownNoticeText(unsigned langId, int days);
std::string ClosedNoticeText(unsigned langId);
std::string CountdownLogLine(unsigned langId, int days);
// Follows a log stamp, so it begins with a blank.
std::string ClosedLogLine(unsigned langId);

}  // namespace hw
