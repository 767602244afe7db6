/*
 * Runs a job periodically on its own thread until the destructor sets stop_ and joins the thread.
 * RunOnce logs a failure only when it changes and records when the job returned.
 */
#include "service/Upkeep.h"
#include "service/ServiceLog.h"

#include <cstdio>
#include <exception>

namespace hw::service {

Upkeep::Upkeep(std::string name, std::chrono::milliseconds period, std::function<void()> job)
    : name_(std::move(name)),
      returned_(Clock::now().time_since_epoch().count()),
      thread_([this, period, job = std::move(job)] {
        std::unique_lock lock(mutex_);
        // The wait returns true only once stop_ is set, which ends the loop. A timeout runs the
        // job, so the first run comes one period after construction.
        while (!stopping_.wait_for(lock, period, [this] { return stop_; })) {
          lock.unlock();
          RunOnce(job);
          lock.lock();
        }
      }) {}

void Upkeep::RunOnce(const std::function<void()>& job) {
  try {
    job();
    if (!failing_.empty()) LogLine("%s: works again", name_.c_str());
    failing_.clear();
  } catch (const std::exception& failure) {
    if (failing_ != failure.what()) LogLine("%s: %s", name_.c_str(), failure.what());
    failing_ = failure.what();
  }
  returned_ = Clock::now().time_since_epoch().count();
}

Upkeep::~Upkeep() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopping_.notify_all();
  thread_.join();
}

}  // namespace hw::service
