#pragma once
#include <microhttpd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "service/HttpFront.h"

namespace hw::service {

// A connection as the front's watcher sees it: when its current request began and how far it has
// come. Shared by the front's parts (reading, downloads, the watcher); not for other use.
struct HttpFront::Connection {
  using Clock = std::chrono::steady_clock;
  int fd = -1;
  MHD_Daemon* daemon = nullptr;
  std::string shareKey;  // what it counts under in the connection shares
  std::atomic<Clock::rep> since{0};     // the request's start, or its head's end once the head is in
  std::atomic<bool> headIn{false};
  std::atomic<bool> answered{false};    // the body is in: what remains is the service's to do
  std::atomic<Clock::rep> downloadSince{0};  // a file being sent: since when (0: none)
  std::atomic<std::uint64_t> downloaded{0};  // how much of it went into the socket
  // What the watcher last saw the client take of it, and when that last grew.
  std::atomic<std::uint64_t> taken{0};
  std::atomic<Clock::rep> takenAt{0};
};

// The connection's state, as the front keeps it beside libmicrohttpd's connection.
inline HttpFront::Connection* StateOf(MHD_Connection* connection) {
  const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<HttpFront::Connection*>(info->socket_context) : nullptr;
}

}  // namespace hw::service
