#include "service/ServiceLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace hw::service {
namespace {

// The text of a printf format and its arguments, whatever its length.
std::string Formatted(const char* format, va_list arguments) {
  va_list measuring;
  va_copy(measuring, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, arguments);
  text.pop_back();
  return text;
}

// "+05:30" for an offset of 19800 s east of UTC.
std::string OffsetText(long secondsEast) {
  const long minutes = std::labs(secondsEast) / 60;
  char text[32];
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", secondsEast < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text;
}

// A number of "<device>:<inode>", read whole; false when the text is no such number.
bool ReadNumber(const char* begin, const char* end, unsigned long long& number) {
  const auto [stop, error] = std::from_chars(begin, end, number);
  return error == std::errc() && stop == end && begin != end;
}

}  // namespace

std::string LineStamp(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(when - std::chrono::system_clock::from_time_t(seconds));
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  std::snprintf(text + length, sizeof text - length, ".%03d", static_cast<int>(milliseconds.count()));
  return text + OffsetText(local.tm_gmtoff);
}

bool JournalTakes(int fd, const char* journalStream) {
  if (!journalStream) return false;
  const char* colon = std::strchr(journalStream, ':');
  unsigned long long device = 0, inode = 0;
  struct stat stream {};
  return colon && ReadNumber(journalStream, colon, device) &&
         ReadNumber(colon + 1, journalStream + std::strlen(journalStream), inode) && ::fstat(fd, &stream) == 0 &&
         stream.st_dev == device && stream.st_ino == inode;
}

void LogLine(const char* format, ...) {
  // Decided once: the stream standard error is connected to does not change while the service runs.
  static const bool stamped = !JournalTakes(STDERR_FILENO, std::getenv("JOURNAL_STREAM"));
  va_list arguments;
  va_start(arguments, format);
  const std::string text = Formatted(format, arguments);
  va_end(arguments);
  const std::string stamp = stamped ? LineStamp(std::chrono::system_clock::now()) + " " : std::string();
  const std::string line = stamp + "hostwarden-service: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace hw::service
