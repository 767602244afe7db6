#pragma once
#include <microhttpd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "service/Endpoints.h"
#include "service/HttpFront.h"

namespace hw::service {

// Files up to this size (an apt repository's indexes, its signature) are sent without taking one of
// the download slots, which the builds hold for minutes: a client never waits behind sixteen slow
// readers of builds for a few kilobytes of index.
inline constexpr std::uint64_t kSlotFreeFileBytes = 1024 * 1024;

// The reply that sends the file of `response` from its descriptor as the client takes it, counted
// for the client `shareKey` when it is large; nothing (the caller answers 503) when every slot is
// taken. From now on the connection is watched by DownloadGoesOn instead of libmicrohttpd's idle
// timeout, which counts the service's writes: with a full send buffer the socket stays unwritable
// for longer than that while a slow client still takes data.
MHD_Response* DownloadReply(HttpFront& front, MHD_Connection* connection, const Response& response,
                            const std::string& shareKey);

// After a download's request ended: the connection's idle timeout is the front's again.
void DownloadEnded(const HttpFront& front, MHD_Connection* connection);

// Whether a download may go on: its client has taken at least the minimum rate on average once the
// grace has passed, and has taken something within the idle bound. What the socket still holds
// unsent or unacknowledged does not count as taken.
bool DownloadGoesOn(HttpFront::Connection& connection, const FrontLimits& limits,
                    std::chrono::steady_clock::time_point now);

}  // namespace hw::service
