#pragma once
#include <chrono>
#include <string>

namespace hw::service {

// A line of the service's log, on standard error: "hostwarden-service: " and the text, written in one
// piece. Outside the journal (a container, a plain start, a redirection to a file) the line begins
// with its time, so that a fault's timing can be read from the log; the journal stamps each line
// itself, and a second stamp would only crowd it.
void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A log line's time stamp in the local time zone: ISO 8601 with milliseconds and the UTC offset,
// "2026-12-13T09:30:01.123+00:00".
std::string LineStamp(std::chrono::system_clock::time_point when);

// Whether the journal takes what `fd` writes: systemd names the stream it connected in JOURNAL_STREAM
// ("<device>:<inode>"), which a redirection of the descriptor elsewhere no longer matches.
bool JournalTakes(int fd, const char* journalStream);

}  // namespace hw::service
