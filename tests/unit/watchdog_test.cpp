// systemd's watchdog over the workers' queue: told while the queue makes progress, however full its
// load keeps it, and no longer once its threads are all stuck.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fixtures/NotifySocket.h"
#include "fixtures/TempDir.h"
#include "service/Watchdog.h"
#include "service/WorkQueue.h"

namespace {

using namespace std::chrono_literals;

// What the queue's jobs wait for while the test holds them stuck.
class Latch {
 public:
  void Hold() { SetHeld(true); }
  void Release() { SetHeld(false); }
  void Pass() {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [this] { return !held_; });
  }

 private:
  void SetHeld(bool held) {
    {
      const std::lock_guard lock(mutex_);
      held_ = held;
    }
    released_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
};

// A load that keeps the queue full: whenever a job leaves, another takes its place. Each job takes
// 20 ms, so a job given to the back of the full queue waits 2 s, far beyond the quarter period
// within which the watchdog asks for progress.
TEST(Watchdog, ToldWhileAFullQueueMakesProgressAndNotOnceItsThreadsAreStuck) {
  hwtest::TempDir folder;
  hwtest::NotifySocket notices(folder.File("notify"));
  ::setenv("NOTIFY_SOCKET", notices.path().c_str(), 1);
  ::setenv("WATCHDOG_USEC", "1200000", 1);  // asked every 400 ms for progress within 300 ms
  ::unsetenv("WATCHDOG_PID");
  constexpr std::size_t kWaiting = 100;
  Latch stuck;
  std::atomic<bool> loading{true};
  hw::service::WorkQueue queue(1, kWaiting);
  std::thread load([&] {
    while (loading)
      if (!queue.Submit([&] {
            std::this_thread::sleep_for(20ms);  // the job's own work
            stuck.Pass();
          }))
        std::this_thread::yield();
  });
  {
    const hw::service::Watchdog watchdog(
        [&](std::chrono::milliseconds period) { return queue.Progressing(period / 4); });
    for (int notice = 0; notice < 3; ++notice)
      EXPECT_TRUE(notices.Awaits("WATCHDOG=1", 30s)) << "busy, not stuck: notice " << notice;
    stuck.Hold();
    notices.Awaits("(nothing)", 1s);  // what was on its way before
    EXPECT_FALSE(notices.Awaits("WATCHDOG=1", 2s)) << "no job taken for 2 s, over five of the watchdog's asks";
    stuck.Release();
    EXPECT_TRUE(notices.Awaits("WATCHDOG=1", 30s)) << "taking jobs again";
  }
  loading = false;
  load.join();
  ::unsetenv("NOTIFY_SOCKET");
  ::unsetenv("WATCHDOG_USEC");
}

}  // namespace
