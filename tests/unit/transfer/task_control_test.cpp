// Start control of the search and send threads: one run at a time, a failed thread start
// gives the claim back, and the tests' wait sees every thread end.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "rk_task_control.h"
#include "rk_thread.h"

namespace {

using rk::transfer::TaskControl;

bool running(int flag) { return flag == 1; }

TEST(TaskControl, SecondStartIsRefusedWhileTheFirstRunsAndTheFlagIsReported) {
  TaskControl task;
  int was = -1;
  ASSERT_TRUE(task.claim(running, &was));
  EXPECT_EQ(was, 0);
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  ASSERT_TRUE(task.start("rk_task_test", [go] { go.wait(); }));
  EXPECT_FALSE(task.claim(running, &was));
  EXPECT_EQ(was, 1);
  // A finished run (flag 2) may be started again by a task whose rule allows it.
  task.set_flag(2);
  EXPECT_TRUE(task.claim(running, &was));
  EXPECT_EQ(was, 2);
  ASSERT_TRUE(task.start("rk_task_test", [] {}));
  release.set_value();
  task.wait_idle_for_tests();
  EXPECT_TRUE(task.claim(running, &was));
  EXPECT_EQ(was, 0);  // the wait clears the flag for the next test
  ASSERT_TRUE(task.start("rk_task_test", [] {}));
  task.wait_idle_for_tests();
}

TEST(TaskControl, ThreadThatCannotStartGivesTheClaimBack) {
  TaskControl task;
  int was = -1;
  std::atomic<bool> ran{false};
  ASSERT_TRUE(task.claim(running, &was));
  rk::platform::fail_thread_starts_for_tests(1);
  EXPECT_FALSE(task.start("rk_task_test", [&ran] { ran = true; }));
  EXPECT_FALSE(ran);
  // Nothing runs, so the next request claims it and really starts.
  ASSERT_TRUE(task.claim(running, &was));
  EXPECT_EQ(was, 0);
  ASSERT_TRUE(task.start("rk_task_test", [&ran] { ran = true; }));
  task.wait_idle_for_tests();
  EXPECT_TRUE(ran);
}

}  // namespace
