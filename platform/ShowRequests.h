#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace hw {

// The running copy's door for a second start: a Unix datagram socket in the user's private folder,
// beside the single-instance lock. A second start sends one datagram and ends; it is the request to
// bring the main window to the screen, and carries the activation token of the launcher that
// started it (empty when there was none), so that the desktop lets the window come to the front.
// A datagram arrives whole or not at all: the running copy never waits on a caller.
class ShowRequestListener {
 public:
  // Longer tokens are cut by the socket: tokens are short names, startup ids with a timestamp.
  static constexpr std::size_t kMaxTokenBytes = 512;

  ShowRequestListener() = default;
  ~ShowRequestListener();
  ShowRequestListener(const ShowRequestListener&) = delete;
  ShowRequestListener& operator=(const ShowRequestListener&) = delete;

  // Listens at `path`, replacing what a copy that ended without tidying left there; only the holder
  // of the single-instance lock may call it. False (and nothing listens) when that fails.
  bool Listen(const std::string& path);
  // The descriptor to wait on for reading; -1 when not listening.
  int Descriptor() const { return fd_; }
  // Takes the requests that wait (at most a few per call). When one of them came from a process of
  // this user: the token of the newest such request (maybe empty); otherwise nothing.
  std::optional<std::string> TakeRequests();

 private:
  int fd_ = -1;
  std::string path_;
};

// Asks the running copy listening at `path` to show its main window, handing it `token`; false when
// nobody listens.
bool SendShowRequest(const std::string& path, const std::string& token = {});

// The launcher's activation token for this start: XDG_ACTIVATION_TOKEN (Wayland), else
// DESKTOP_STARTUP_ID (X11 startup notification); empty when neither is set.
std::string LauncherActivationToken();

// The socket's path beside the lock file: "<folder>/<name>.show" for "<folder>/<name>.lock"; empty
// when there is no lock file (then a second start cannot ask, and ends as before).
std::string ShowRequestPath(const std::string& lockPath);

}  // namespace hw
