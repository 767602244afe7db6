#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace hw::service {

// systemd's watchdog (WatchdogSec= in a unit of Type=notify): three times a period the service says
// it lives, but only while `alive` says its parts make progress, so that systemd restarts a service
// that is wedged rather than one that merely waits for its database. Does nothing when systemd did
// not ask for it (WATCHDOG_USEC unset, or meant for another process).
class Watchdog {
 public:
  // `alive` is asked with the period three times in it, and may take up to a quarter of it.
  explicit Watchdog(std::function<bool(std::chrono::milliseconds period)> alive);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable stopping_;
  bool stop_ = false;
  std::thread thread_;
};

// Tells systemd how the service stands ("READY=1", "STATUS=...", "STOPPING=1"); nothing when it was
// not started by systemd.
void TellSystemd(const std::string& state);

}  // namespace hw::service
