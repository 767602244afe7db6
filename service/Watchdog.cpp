/*
 * Only when systemd enabled its watchdog for this process does a thread start. It wakes three
 * times a period, asks `alive`, and sends WATCHDOG=1 only on true; the destructor sets stop_ and
 * joins it.
 */
#include "service/Watchdog.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <string>

namespace hw::service {

Watchdog::Watchdog(std::function<bool(std::chrono::milliseconds period)> alive) {
  std::uint64_t microseconds = 0;
  if (sd_watchdog_enabled(0, &microseconds) <= 0 || microseconds == 0) return;
  const auto period = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(microseconds));
  thread_ = std::thread([this, period, alive = std::move(alive)] {
    std::unique_lock lock(mutex_);
    // With WatchdogSec=30s the period is 30000 ms and each wait 10000 ms; the predicate ends the
    // loop once stop_ is set.
    while (!stopping_.wait_for(lock, period / 3, [this] { return stop_; })) {
      // Unlocked while `alive` runs, so the destructor can set stop_ without waiting for the lock;
      // join still waits for the call to return.
      lock.unlock();
      if (alive(period)) sd_notify(0, "WATCHDOG=1");
      lock.lock();
    }
  });
}

Watchdog::~Watchdog() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopping_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TellSystemd(const std::string& state) { sd_notify(0, state.c_str()); }

}  // namespace hw::service
