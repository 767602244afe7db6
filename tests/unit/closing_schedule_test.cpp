/*
 * Checks the closing countdown and its notices: DaysToClosing for readings before, at and after
 * the closing instant, IsServiceClosed a second either side of that instant and with no closing
 * set, and each notice and log text in English and Traditional Chinese, byte for byte. Each
 * parameterized suite names its cases by their name field, through PrintTo and a name generator.
 */
#include "lifetime/ClosingSchedule.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The optional from FromParts is dereferenced unchecked, so every call must pass parts it accepts.
hw::DateTime At(int year, int month, int day, int hour, int minute, int second) {
  return *hw::DateTime::FromParts(year, month, day, hour, minute, second, 0);
}

// A clock reading and the day count expected for it.
struct CountdownCase {
  const char* name;
  hw::DateTime now;
  int days;
};
// A case prints as its name: its bytes hold addresses that change from build to build.
void PrintTo(const CountdownCase& c, std::ostream* out) { *out << c.name; }

class DaysToClosingTest : public testing::TestWithParam<CountdownCase> {};

// Traced against the cases: June 15 10:00 is 14 whole days and 14 hours before June 30 00:00, so
// 14 + 1 gives 15; half a day before and the instant itself give 0 + 1; July 3 12:00 is 3 whole
// days after, giving 3 + 1 = 4.
TEST_P(DaysToClosingTest, CountsWholeDaysPlusOne) { EXPECT_EQ(hw::DaysToClosing(GetParam().now), GetParam().days); }

INSTANTIATE_TEST_SUITE_P(
    Readings, DaysToClosingTest,
    testing::Values(CountdownCase{"FifteenDaysBefore", At(2013, 6, 15, 10, 0, 0), 15},
                    CountdownCase{"HalfADayBefore", At(2013, 6, 29, 12, 0, 0), 1},
                    CountdownCase{"OneMillisecondBefore",
                                  hw::DateTime::FromMillisecondsSinceZero(hw::ClosingDate()->MillisecondsSinceZero() - 1),
                                  1},
                    CountdownCase{"ClosingInstant", At(2013, 6, 30, 0, 0, 0), 1},
                    CountdownCase{"NoClockReadingYet", hw::DateTime(), 41456},
                    CountdownCase{"CountsUpAfterClosing", At(2013, 7, 3, 12, 0, 0), 4}),
    [](const testing::TestParamInfo<CountdownCase>& info) { return std::string(info.param.name); });

TEST(IsServiceClosed, OnlyAfterTheClosingInstant) {
  EXPECT_FALSE(hw::IsServiceClosed(At(2013, 6, 29, 23, 59, 59)));
  EXPECT_FALSE(hw::IsServiceClosed(At(2013, 6, 30, 0, 0, 0)));
  EXPECT_TRUE(hw::IsServiceClosed(At(2013, 6, 30, 0, 0, 1)));
}

TEST(IsServiceClosed, NeverWithoutAnAnnouncedClosing) {
  // The built date is saved and put back after the check, so later tests see it; an EXPECT failure
  // does not skip the restore.
  const std::optional<hw::DateTime> built = hw::ClosingDate();
  hw::SetClosingDate(std::nullopt);
  EXPECT_FALSE(hw::IsServiceClosed(At(9999, 12, 31, 23, 59, 59)));
  hw::SetClosingDate(built);
}

// A text function of the language id, with the bytes expected for each language.
struct TextCase {
  const char* name;
  std::string (*text)(unsigned langId);
  std::string english;
  std::string chinese;
};
// A case prints as its name: its bytes hold addresses that change from build to build.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class ClosingTextTest : public testing::TestWithParam<TextCase> {};

// Only 1028 selects the Traditional Chinese text; every other id, other Chinese ones too, gets English.
TEST_P(ClosingTextTest, IsByteForByteInEachLanguage) {
  const TextCase& c = GetParam();
  EXPECT_EQ(c.text(1033), c.english);
  EXPECT_EQ(c.text(2052), c.english);
  EXPECT_EQ(c.text(1028), c.chinese);
}

// The lambdas fix the day count, 15 or 41456, so that every case fits the one-argument signature.
INSTANTIATE_TEST_SUITE_P(
    Texts, ClosingTextTest,
    testing::Values(TextCase{"CountdownNotice", [](unsigned id) { return hw::CountdownNoticeText(id, 15); },
                             "Our DDNS service will be \r\n15 days close", "我們的 DDNS 服務將於 \r\n15 天後關閉"},
                    TextCase{"ClosedNotice", hw::ClosedNoticeText, "Our DDNS service\n\rhas been closed.",
                             "我們的 DDNS 服務\n\r已經關閉"},
                    TextCase{"CountdownLogLine", [](unsigned id) { return hw::CountdownLogLine(id, 41456); },
                             "[Notification] Our DDNS service will be 41456 days close",
                             "[注意] 我們的 DDNS 服務將於 41456 天後關閉"},
                    TextCase{"ClosedLogLine", hw::ClosedLogLine, " Our DDNS service has been closed.",
                             " 我們的 DDNS 服務已經關閉"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

}  // namespace
