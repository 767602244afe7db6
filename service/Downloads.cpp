/*
 * Streams a reply file to a libmicrohttpd client from its descriptor, and judges whether a slow
 * download may go on. DownloadReply takes a download slot for a large file, hands a heap-allocated
 * Download to the response callbacks and resets the connection's counters. ReadDownload records
 * each position the library asks for, and EndDownload returns the slot and frees the Download once
 * the library is done with the response. DownloadGoesOn compares what TakenBy estimates the client
 * has received with the idle bound and the minimum rate.
 */
#include "service/Downloads.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "service/FrontConnection.h"

namespace hw::service {
namespace {

using Clock = std::chrono::steady_clock;

// A file on its way to one client: read block by block as the client takes it.
struct Download {
  HttpFront* front;
  std::shared_ptr<const ReplyFile> file;
  HttpFront::Connection* connection;
  std::string shareKey;
  bool slot;  // whether it holds one of the download slots
};

ssize_t ReadDownload(void* context, std::uint64_t position, char* buffer, std::size_t room) {
  auto& download = *static_cast<Download*>(context);
  // The position asked for is everything handed over so far; TakenBy later subtracts what the
  // socket still holds.
  download.connection->downloaded = position;
  if (position >= download.file->size) return MHD_CONTENT_READER_END_OF_STREAM;
  const ssize_t read = ::pread(download.file->fd, buffer, room, static_cast<off_t>(position));
  return read > 0 ? read : MHD_CONTENT_READER_END_WITH_ERROR;  // a file cut meanwhile ends the reply
}

void EndDownload(void* context) {
  auto* download = static_cast<Download*>(context);
  // Only a download that took a slot gives one back, matching the Take in DownloadReply.
  if (download->slot) download->front->downloadShares().Give(download->shareKey);
  delete download;
}

// What the client has taken of what went into its socket.
std::uint64_t TakenBy(const HttpFront::Connection& connection) {
  int queued = 0;
  if (::ioctl(connection.fd, SIOCOUTQ, &queued) != 0) queued = 0;
  const std::uint64_t written = connection.downloaded;
  // The min keeps the difference from wrapping: 100000 handed over with 30000 queued gives 70000
  // taken, and a failed ioctl counts nothing as queued.
  return written - std::min<std::uint64_t>(written, static_cast<std::uint64_t>(std::max(queued, 0)));
}

}  // namespace

MHD_Response* DownloadReply(HttpFront& front, MHD_Connection* connection, const Response& response,
                            const std::string& shareKey) {
  HttpFront::Connection* state = StateOf(connection);
  const bool slot = response.file->size > kSlotFreeFileBytes;
  if (!state || (slot && !front.downloadShares().Take(shareKey))) return nullptr;
  auto* download = new Download{&front, response.file, state, shareKey, slot};
  constexpr std::size_t kBlockBytes = 32 * 1024;
  MHD_Response* reply =
      MHD_create_response_from_callback(response.file->size, kBlockBytes, &ReadDownload, download, &EndDownload);
  if (!reply) {
    // The library never got the Download, so EndDownload is called here to return the slot and
    // free it.
    EndDownload(download);
    return nullptr;
  }
  const Clock::rep now = Clock::now().time_since_epoch().count();
  state->downloaded = 0;
  state->taken = 0;
  state->takenAt = now;
  state->downloadSince = now;
  MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, 0u);  // the watcher's from now on
  return reply;
}

void DownloadEnded(const HttpFront& front, MHD_Connection* connection) {
  MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, front.limits().idleSeconds);
}

bool DownloadGoesOn(HttpFront::Connection& connection, const FrontLimits& limits, Clock::time_point now) {
  const std::uint64_t taken = TakenBy(connection);
  if (taken > connection.taken) {
    connection.taken = taken;
    connection.takenAt = now.time_since_epoch().count();
  } else if (now - Clock::time_point(Clock::duration(connection.takenAt.load())) > std::chrono::seconds(limits.idleSeconds)) {
    return false;  // took nothing for the idle bound
  }
  const auto took = now - Clock::time_point(Clock::duration(connection.downloadSince.load()));
  // Within the grace only the idle bound applies; after it, a download running 20 s at a minimum
  // rate of 1000 must have taken 20000 bytes.
  if (took <= limits.downloadGrace) return true;
  return static_cast<double>(taken) >= std::chrono::duration<double>(took).count() * static_cast<double>(limits.minDownloadRate);
}

}  // namespace hw::service
