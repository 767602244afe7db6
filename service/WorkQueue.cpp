/*
 * A fixed set of threads takes jobs from one deque under mutex_. Submit refuses jobs once the
 * queue is closing or full. Close sets stopping_ and joins the threads, which leave only once the
 * deque is empty. Serve stamps lastTaken_ at each take, and Progressing reads it before falling
 * back to a probe job.
 */
#include "service/WorkQueue.h"

#include <future>
#include <memory>

namespace hw::service {

WorkQueue::WorkQueue(unsigned threads, std::size_t maxWaiting) : maxWaiting_(maxWaiting) {
  // The threads call Serve at once, which is sound because every member Serve uses is declared,
  // and so built, before threads_.
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Serve(); });
}

WorkQueue::~WorkQueue() { Close(); }

void WorkQueue::Close() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (auto& thread : threads_)
    if (thread.joinable()) thread.join();
}

bool WorkQueue::Submit(std::function<void()> job) {
  {
    const std::lock_guard lock(mutex_);
    // Only waiting jobs count, not running ones: with maxWaiting 2 and two waiting, a third is
    // refused; with 0, every job is.
    if (stopping_ || jobs_.size() >= maxWaiting_) return false;
    jobs_.push_back(std::move(job));
  }
  changed_.notify_one();
  return true;
}

bool WorkQueue::Progressing(std::chrono::milliseconds within) {
  // Before any take this holds the clock's epoch.
  const Clock::time_point taken{Clock::duration(lastTaken_.load(std::memory_order_relaxed))};
  if (Clock::now() - taken < within) return true;
  // Shared with the job, which may run long after this has given up waiting.
  auto ran = std::make_shared<std::promise<void>>();
  std::future<void> done = ran->get_future();
  // A full or closing queue refuses the probe, giving false at once; a queue kept full took a job
  // lately, so it already returned true above.
  return Submit([ran] { ran->set_value(); }) && done.wait_for(within) == std::future_status::ready;
}

void WorkQueue::Serve() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Being woken with an empty deque means stopping_ is set.
      if (jobs_.empty()) return;  // stopping, and nothing left to do
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Stamped before the job runs, so one long job shows as progress only when it was taken.
    lastTaken_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    job();
  }
}

}  // namespace hw::service
