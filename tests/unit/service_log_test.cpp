// The service's log lines: their time stamp, and when the journal takes the stream instead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "fixtures/TempDir.h"
#include "service/ServiceLog.h"

namespace {

using hw::service::JournalTakes;
using hw::service::LineStamp;

// ISO 8601 with milliseconds and the offset as hours and minutes with a colon, east or west of UTC.
TEST(ServiceLog, TheStampIsIso8601WithMillisecondsAndTheOffset) {
  struct Case {
    const char* zone;
    const char* stamp;
  };
  const Case cases[] = {
      {"UTC0", "2026-12-13T09:30:01.123+00:00"},
      {"<+0530>-5:30", "2026-12-13T15:00:01.123+05:30"},
      {"<-0330>3:30", "2026-12-13T06:00:01.123-03:30"},
  };
  // 2026-12-13 09:30:01.123 UTC
  const auto when = std::chrono::system_clock::from_time_t(1797154201) + std::chrono::milliseconds(123);
  for (const Case& with : cases) {
    ::setenv("TZ", with.zone, 1);
    ::tzset();
    EXPECT_EQ(LineStamp(when), with.stamp) << with.zone;
  }
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  EXPECT_EQ(LineStamp(when - std::chrono::milliseconds(123)), "2026-12-13T09:30:01.000+00:00") << "no milliseconds";
}

// systemd names the stream it connected as "<device>:<inode>"; only that very file is the journal's.
TEST(ServiceLog, TheJournalTakesOnlyTheStreamItNames) {
  hwtest::TempDir folder;
  const int fd = ::open(folder.File("stream").c_str(), O_WRONLY | O_CREAT, 0600);
  const int other = ::open(folder.File("other").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_GE(other, 0);
  struct stat stream {}, elsewhere {};
  ASSERT_EQ(::fstat(fd, &stream), 0);
  ASSERT_EQ(::fstat(other, &elsewhere), 0);
  const std::string device = std::to_string(stream.st_dev), inode = std::to_string(stream.st_ino);
  struct Case {
    const char* what;
    std::string journalStream;
    bool taken;
  };
  const Case cases[] = {
      {"the stream named", device + ":" + inode, true},
      {"another file (standard error redirected)", std::to_string(elsewhere.st_dev) + ":" + std::to_string(elsewhere.st_ino), false},
      {"another inode", device + ":" + std::to_string(stream.st_ino + 1), false},
      {"no colon", device + inode, false},
      {"an empty inode", device + ":", false},
      {"text after the inode", device + ":" + inode + "x", false},
      {"empty", "", false},
  };
  for (const Case& with : cases) EXPECT_EQ(JournalTakes(fd, with.journalStream.c_str()), with.taken) << with.what;
  EXPECT_FALSE(JournalTakes(fd, nullptr)) << "no JOURNAL_STREAM: a plain start";
  ::close(fd);
  ::close(other);
}

}  // namespace
