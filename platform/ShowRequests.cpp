/*
 * Carries the request to show the main window from a second start to the running copy, over a Unix
 * datagram socket. The listener binds a nonblocking socket with SO_PASSCRED, so the kernel adds
 * the sender's credentials to each datagram. TakeRequests drains up to eight datagrams and keeps
 * the token of the newest one sent by the same uid. SendShowRequest sends one datagram without
 * waiting. ShowRequestPath derives the socket's path from the lock file's path.
 */
#include "platform/ShowRequests.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace hw {

namespace {

// Requests taken in one call: more wait for the next wake-up, so a flood cannot hold the program.
constexpr int kRequestsPerCall = 8;

bool AddressFor(const std::string& path, sockaddr_un& address) {
  // The path must be non-empty and leave room for its terminating zero. With Linux's 108-byte
  // sun_path, a 107-byte path fits and a 108-byte one does not.
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// One datagram and whether its sender runs as this user: the kernel attaches the sender's
// credentials to every datagram while SO_PASSCRED is on, whatever the sender sent.
struct Request {
  std::string token;
  bool fromThisUser = false;
};

std::optional<Request> Receive(int fd) {
  // A longer datagram is cut to kMaxTokenBytes, and recvmsg reports only the bytes copied.
  char data[ShowRequestListener::kMaxTokenBytes];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  iovec part{data, sizeof data};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  // An empty queue fails at once (EAGAIN) and gives nothing, which ends TakeRequests' loop.
  const ssize_t size = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  if (size < 0) return std::nullopt;
  Request request{std::string(data, std::size_t(size)), false};
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_CREDENTIALS) continue;
    ucred credentials{};
    std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
    // A datagram without a credentials header stays marked as not from this user, and TakeRequests
    // ignores it.
    request.fromThisUser = credentials.uid == ::getuid();
  }
  return request;
}

}  // namespace

ShowRequestListener::~ShowRequestListener() {
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
}

bool ShowRequestListener::Listen(const std::string& path) {
  sockaddr_un address{};
  // A second Listen on an object already listening, or a path that does not fit, fails before any
  // socket is made.
  if (fd_ >= 0 || !AddressFor(path, address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const int on = 1;
  ::unlink(path.c_str());  // a socket left by a copy that crashed; the lock says none runs now
  // Credentials are asked for before binding, so every datagram received carries them.
  if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  path_ = path;
  return true;
}

std::optional<std::string> ShowRequestListener::TakeRequests() {
  std::optional<std::string> token;
  for (int taken = 0; fd_ >= 0 && taken < kRequestsPerCall; ++taken) {
    const std::optional<Request> request = Receive(fd_);
    if (!request) break;
    // Later requests overwrite earlier ones, so the newest wins. An empty token still counts as a
    // request.
    if (request->fromThisUser) token = request->token;
  }
  return token;
}

bool SendShowRequest(const std::string& path, const std::string& token) {
  sockaddr_un address{};
  if (!AddressFor(path, address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const std::string sent = token.substr(0, ShowRequestListener::kMaxTokenBytes);
  // MSG_DONTWAIT makes a full queue at the receiver fail instead of blocking. With no socket at
  // the path, sendto fails and the result is false.
  const bool delivered = ::sendto(fd, sent.data(), sent.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof address) >= 0;
  ::close(fd);
  return delivered;
}

std::string LauncherActivationToken() {
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty is skipped.
    if (value && *value) return value;
  }
  return {};
}

std::string ShowRequestPath(const std::string& lockPath) {
  const std::string suffix = ".lock";
  // For example, "dir/app.lock" gives "dir/app.show". A path of only ".lock", or one without that
  // ending, gives an empty result.
  if (lockPath.size() <= suffix.size() || lockPath.compare(lockPath.size() - suffix.size(), suffix.size(), suffix) != 0)
    return {};
  return lockPath.substr(0, lockPath.size() - suffix.size()) + ".show";
}

}  // namespace hw
