// The callback pool starts threads only as the jobs need them, and never runs more jobs at
// once than its size.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ipc_worker_pool.h"

namespace {

using namespace std::chrono_literals;

// Jobs that hold until released, counting how many run at the same time.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int running = 0;
  int most = 0;
  int done = 0;

  void job() {
    std::unique_lock<std::mutex> l(mu);
    ++running;
    most = std::max(most, running);
    cv.notify_all();
    cv.wait(l, [this] { return open; });
    --running;
    ++done;
    cv.notify_all();
  }
  bool wait_running(int n) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, 5s, [&] { return running >= n; });
  }
  bool release_and_wait_done(int n) {
    std::unique_lock<std::mutex> l(mu);
    open = true;
    cv.notify_all();
    return cv.wait_for(l, 5s, [&] { return done >= n; });
  }
};

TEST(WorkerPool, JobsOneAfterAnotherNeedOneThreadOrTwo) {
  rk::ipc::WorkerPool pool;
  ASSERT_TRUE(pool.start(30, 64));
  for (int i = 0; i < 20; ++i) {
    std::atomic<bool> ran{false};
    ASSERT_TRUE(pool.post([&ran] { ran = true; }));
    for (int spin = 0; spin < 5000 && !ran; ++spin) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(ran);
  }
  // A job can be posted while the only thread is still on its way back to waiting.
  EXPECT_LE(pool.threads_started(), 2u);
  pool.stop();
}

TEST(WorkerPool, ConcurrentJobsGetThreadsUpToTheSize) {
  rk::ipc::WorkerPool pool;
  ASSERT_TRUE(pool.start(3, 64));
  Gate gate;
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(pool.post([&gate] { gate.job(); }));
  ASSERT_TRUE(gate.wait_running(3));
  std::this_thread::sleep_for(50ms);  // a fourth would have started by now
  EXPECT_EQ(pool.threads_started(), 3u);
  ASSERT_TRUE(gate.release_and_wait_done(6));
  EXPECT_EQ(gate.most, 3);
  pool.stop();
}

TEST(WorkerPool, JobsWaitingForEachOtherAllRun) {
  rk::ipc::WorkerPool pool;
  ASSERT_TRUE(pool.start(30, 64));
  Gate gate;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.post([&gate] { gate.job(); }));
  // All five at once: each waits for the others, so a pool short of threads would stall here.
  ASSERT_TRUE(gate.wait_running(5));
  ASSERT_TRUE(gate.release_and_wait_done(5));
  pool.stop();
  EXPECT_FALSE(pool.post([] {}));
}

}  // namespace
