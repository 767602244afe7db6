#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace hw::service {

// Runs a job every `period` on a thread of its own, from construction until destruction. A job that
// throws is reported on standard error (once for a run of the same failure, and once when it passes
// again) and run again at its next turn: the work it catches up on stays owed until then.
class Upkeep {
 public:
  using Clock = std::chrono::steady_clock;
  Upkeep(std::string name, std::chrono::milliseconds period, std::function<void()> job);
  ~Upkeep();
  Upkeep(const Upkeep&) = delete;
  Upkeep& operator=(const Upkeep&) = delete;

  // When the job last came back, well or not: a job that hangs (a statement waiting for ever) stops
  // this, one that fails at once does not.
  Clock::time_point LastReturned() const { return Clock::time_point(Clock::duration(returned_.load())); }

 private:
  void RunOnce(const std::function<void()>& job);

  std::string name_;
  std::string failing_;  // the failure last reported, while it lasts
  std::atomic<Clock::rep> returned_;
  std::mutex mutex_;
  std::condition_variable stopping_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace hw::service
