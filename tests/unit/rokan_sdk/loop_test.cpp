// The SDK runtime: the event loop on virtual time, its work queue and workers, cvector and
// the SDK log line format.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cvector.h"
#include "rk_clock.h"
#include "rokan_log.h"
#include "rokan_loop.h"
#include "rokan_register.h"

namespace {

using namespace std::chrono_literals;

// Collects events from the loop and worker threads for the test thread, so access to the list goes
// through the mutex.
struct Recorder {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> events;
  void add(const std::string& e) {
    std::lock_guard<std::mutex> l(m);
    events.push_back(e);
    cv.notify_all();
  }
  // The limit is real time, not the virtual clock. It returns early once n events exist; a short
  // limit with an expected false shows that nothing further came in that time.
  bool wait_count(size_t n, std::chrono::milliseconds limit = 2s) {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, limit, [&] { return events.size() >= n; });
  }
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> l(m);
    return events;
  }
};

// Handed to actions as a bare pointer, so it must stay alive until the action has run or can no
// longer run.
struct Tagged {
  Recorder* rec;
  std::string tag;
};

void record(void* arg) {
  auto* t = static_cast<Tagged*>(arg);
  t->rec->add(t->tag);
}
// Does the same as record but has another address, and the loop tells actions apart by their
// function.
void record_other(void* arg) { record(arg); }

// The clock members are built before SetUp starts the loop, and TearDown stops the loop before
// they and the recorder are destroyed, so its threads do not outlive what they use.
class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rokan_loop_set_event_port(0);  // any free port, so test runs can share a machine
    ASSERT_EQ(rokan_loop_init(), 0);
    // The loop creates its socket on its own thread: wait until it exists.
    for (int i = 0; i < 200 && rokan_loop_passes() == 0; ++i) std::this_thread::sleep_for(1ms);
  }
  void TearDown() override { rokan_loop_deinit(); }

  // The clock moves first, then the loop is woken: a sleeping loop does not notice virtual time by
  // itself, and one woken too early would go back to sleep on the old time.
  void advance(std::chrono::milliseconds d) {
    clock_.advance(d);
    rokan_loop_wakeup();
  }

  rk::platform::VirtualClock clock_;
  // Declared after clock_ because it refers to it, and so destroyed before it.
  rk::platform::ScopedClock scoped_{clock_};
  Recorder rec_;
};

TEST_F(LoopTest, DelayedActionNeedsMoreThanOneMillisecondAndRunsWhenDue) {
  Tagged a{&rec_, "a"};
  EXPECT_EQ(rokan_loop_post_delayed_action(3, 1, 0, record, "a", &a), -2);
  EXPECT_EQ(rokan_loop_post_delayed_action(3, 2, 0, record, "a", &a), 0);
  EXPECT_EQ(rokan_loop_post_delayed_action(4, 5, 0, record, "a", &a), -2) << "level out of range";
  EXPECT_EQ(rokan_loop_post_delayed_action(3, 5, 0, nullptr, "a", &a), -2);
  EXPECT_FALSE(rec_.wait_count(1, 30ms)) << "not due on the virtual clock yet";
  advance(2ms);
  EXPECT_TRUE(rec_.wait_count(1));
  EXPECT_EQ(rokan_loop_pending_timeouts(), 0);
}

TEST_F(LoopTest, ActionsDueTogetherRunInPostingOrder) {
  Tagged a{&rec_, "a"}, b{&rec_, "b"}, c{&rec_, "c"};
  ASSERT_EQ(rokan_loop_post_delayed_action(3, 100, 0, record, "a", &a), 0);
  ASSERT_EQ(rokan_loop_post_delayed_action(3, 100, 0, record, "b", &b), 0);
  ASSERT_EQ(rokan_loop_post_delayed_action(3, 50, 0, record, "c", &c), 0);
  // One jump makes all three due. They run by due time first (c at 50), then in posting order for
  // the equal times (a before b).
  advance(100ms);
  ASSERT_TRUE(rec_.wait_count(3));
  EXPECT_EQ(rec_.snapshot(), (std::vector<std::string>{"c", "a", "b"}));
}

TEST_F(LoopTest, PeriodicActionFiresEveryPeriodUntilCancelledWithAnyDelay) {
  Tagged k{&rec_, "keep_alive"};
  ASSERT_EQ(rokan_loop_post_delayed_action(2, 40000, 40000, record, "keep_alive_info_report", &k), 0);
  // One millisecond short of the first due time; the next step reaches it exactly.
  advance(39999ms);
  EXPECT_FALSE(rec_.wait_count(1, 30ms));
  advance(1ms);
  ASSERT_TRUE(rec_.wait_count(1));
  advance(40000ms);
  ASSERT_TRUE(rec_.wait_count(2));
  // A delay of -1 matches whatever delay was posted, and the argument is not compared either: null
  // is given here although the action was posted with &k.
  rokan_loop_cancel_delayed_action(-1, record, nullptr, nullptr);
  EXPECT_EQ(rokan_loop_pending_timeouts(), 0);
  advance(40000ms);
  EXPECT_FALSE(rec_.wait_count(3, 50ms));
}

std::vector<void*> g_released;
void release_arg(void* arg) { g_released.push_back(arg); }

TEST_F(LoopTest, CancelWithADelayRemovesOnlyTheLatestMatchWithThatArgument) {
  g_released.clear();
  Tagged a1{&rec_, "a1"}, b{&rec_, "b"}, a2{&rec_, "a2"};
  ASSERT_EQ(rokan_loop_post_delayed_action(3, 500, 0, record, "x", &a1), 0);
  ASSERT_EQ(rokan_loop_post_delayed_action(3, 500, 0, record, "x", &b), 0);
  ASSERT_EQ(rokan_loop_post_delayed_action(3, 500, 0, record, "x", &a1), 0);
  ASSERT_EQ(rokan_loop_post_delayed_action(3, 700, 0, record_other, "y", &a2), 0);
  rokan_loop_cancel_delayed_action(500, record, &a2, release_arg);  // no argument match
  EXPECT_EQ(rokan_loop_pending_timeouts(), 4);
  rokan_loop_cancel_delayed_action(400, record, &a1, release_arg);  // no delay match
  EXPECT_EQ(rokan_loop_pending_timeouts(), 4);
  // Two entries match this function, delay and argument; only one is removed, and its argument
  // goes to the release callback once.
  rokan_loop_cancel_delayed_action(500, record, &a1, release_arg);
  EXPECT_EQ(rokan_loop_pending_timeouts(), 3);
  EXPECT_EQ(g_released, std::vector<void*>{&a1});
  advance(700ms);
  ASSERT_TRUE(rec_.wait_count(3));
  // This order shows that the later a1 was removed; without the earlier one it would be b, a1, a2.
  EXPECT_EQ(rec_.snapshot(), (std::vector<std::string>{"a1", "b", "a2"}));
}

// The loop sleeps until its earliest timeout. The entry at 2000 goes behind the one at 1000 and
// changes nothing, but the one at 500 must wake the loop, or it would oversleep.
TEST_F(LoopTest, OnlyANewHeadWakesTheLoop) {
  Tagged a{&rec_, "a"};
  const uint64_t before = rokan_loop_wakeups_sent();
  ASSERT_EQ(rokan_loop_post_delayed_action(3, 1000, 0, record, "a", &a), 0);
  EXPECT_EQ(rokan_loop_wakeups_sent(), before + 1);
  ASSERT_EQ(rokan_loop_post_delayed_action(3, 2000, 0, record, "a", &a), 0);
  EXPECT_EQ(rokan_loop_wakeups_sent(), before + 1);
  ASSERT_EQ(rokan_loop_post_delayed_action(3, 500, 0, record, "a", &a), 0);
  EXPECT_EQ(rokan_loop_wakeups_sent(), before + 2);
}

TEST_F(LoopTest, AnIdleLoopSleepsInsteadOfPolling) {
  const uint64_t before = rokan_loop_passes();
  std::this_thread::sleep_for(200ms);
  // A 5 ms poll would make about 40 passes here.
  EXPECT_LE(rokan_loop_passes() - before, 2u);
}

// Actions that block until the test lets them go, counting how many run at once.
struct Gate {
  // Never leaves an action blocked on a destroyed gate, even when an assertion failed.
  ~Gate() {
    {
      // The lock is held only in this inner block; blocked actions need the mutex to leave their
      // wait, so the polling below must run without it.
      std::lock_guard<std::mutex> l(m);
      open = true;
      cv.notify_all();
    }
    for (int i = 0; i < 1000 && running.load() > 0; ++i) std::this_thread::sleep_for(1ms);
  }
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  // The counters are atomic because tests and the destructor read them without taking the mutex.
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> finished{0};
};
// Set before blocking work is scheduled, since the action's own argument is already used for its
// Tagged.
Gate* g_gate = nullptr;

void blocking(void* arg) {
  auto* t = static_cast<Tagged*>(arg);
  // Read once: the test clears g_gate as soon as both have finished, while this one may
  // still be on its way out.
  Gate* const gate = g_gate;
  const int now = ++gate->running;
  int prev = gate->most.load();
  // Raises most to now unless another thread has stored a higher count; a failed exchange reloads
  // prev, and the comparison is made again.
  while (now > prev && !gate->most.compare_exchange_weak(prev, now)) {
  }
  // Recorded after counting and before blocking, so waiting for n events tells the test that n
  // actions have started.
  t->rec->add("start " + t->tag);
  std::unique_lock<std::mutex> l(gate->m);
  // The limit of 5 s frees the worker even if the gate is not opened.
  gate->cv.wait_for(l, 5s, [gate] { return gate->open; });
  l.unlock();  // before the counts: the gate and its mutex may go once nothing runs
  ++gate->finished;
  --gate->running;  // last: the gate may be destroyed once nothing runs
}
// A separate function, because the same one would not be run on a second worker at the same time.
void blocking2(void* arg) { blocking(arg); }

void open_gate() {
  std::lock_guard<std::mutex> l(g_gate->m);
  g_gate->open = true;
  g_gate->cv.notify_all();
}

TEST_F(LoopTest, LoopWorkWaitsForALoopWorkerEvenWhenTheUserWorkerIsIdle) {
  Gate gate;
  g_gate = &gate;
  Tagged a{&rec_, "a"}, b{&rec_, "b"}, c{&rec_, "c"};
  ASSERT_EQ(rokan_loop_schedule_work(2, blocking, "a", &a, nullptr, nullptr), 0);
  ASSERT_EQ(rokan_loop_schedule_work(2, blocking2, "b", &b, nullptr, nullptr), 0);
  ASSERT_TRUE(rec_.wait_count(2));
  ASSERT_EQ(rokan_loop_schedule_work(2, record, "c", &c, nullptr, nullptr), 0);
  // Both loop workers are held by the gate, so "c" stays queued although the user worker has
  // nothing to do.
  EXPECT_FALSE(rec_.wait_count(3, 50ms)) << "w2user takes only level-1 work";
  open_gate();
  ASSERT_TRUE(rec_.wait_count(3));
  EXPECT_EQ(rec_.snapshot().back(), "c");
  // g_gate must not be cleared before both actions have read it; a finished count of 2 proves that
  // they have.
  for (int i = 0; i < 200 && gate.finished < 2; ++i) std::this_thread::sleep_for(5ms);
  g_gate = nullptr;
}

TEST_F(LoopTest, TheSameActionNeverRunsOnTwoWorkersAtOnce) {
  Gate gate;
  g_gate = &gate;
  Tagged a{&rec_, "a"}, b{&rec_, "b"};
  ASSERT_EQ(rokan_loop_schedule_work(2, blocking, "a", &a, nullptr, nullptr), 0);
  ASSERT_EQ(rokan_loop_schedule_work(2, blocking, "b", &b, nullptr, nullptr), 0);
  ASSERT_TRUE(rec_.wait_count(1));
  // One of the two has started and holds the gate. The other shares its function, so it must stay
  // queued although a second loop worker is free.
  EXPECT_FALSE(rec_.wait_count(2, 50ms));
  open_gate();
  ASSERT_TRUE(rec_.wait_count(2));
  for (int i = 0; i < 200 && gate.finished < 2; ++i) std::this_thread::sleep_for(5ms);
  // The event order alone would not exclude an overlap; the recorded peak of running actions does.
  EXPECT_EQ(gate.most.load(), 1);
  g_gate = nullptr;
}

std::atomic<int> g_released_work{0};
void release_work(void** arg) {
  ++g_released_work;
  *arg = nullptr;
}
void never_run(void*) {}

TEST_F(LoopTest, QueueTakesSixtyFiveItemsAndCancelReleasesThem) {
  g_released_work = 0;
  int dummy = 0;
  // Level 0 is accepted but taken by no worker, so the items stay queued.
  for (int i = 0; i < 65; ++i) ASSERT_EQ(rokan_loop_schedule_work(0, never_run, "n", &dummy, nullptr, nullptr), 0) << i;
  // The 66th item: a full queue answers -4, while a level out of range answers -2.
  EXPECT_EQ(rokan_loop_schedule_work(0, never_run, "n", &dummy, nullptr, nullptr), -4);
  EXPECT_EQ(rokan_loop_schedule_work(4, never_run, "n", &dummy, nullptr, nullptr), -2);
  // The null argument matches items posted with &dummy, so the whole queue is emptied and the
  // release callback runs once for each of the 65.
  rokan_loop_cancel_work_with_arg(never_run, nullptr, release_work);
  EXPECT_EQ(rokan_loop_queued_work(), 0);
  EXPECT_EQ(g_released_work.load(), 65);
}

// Uses no fixture, so no loop is running. When fixture tests ran earlier in the same process, this
// also relies on their deinit having restored the uninitialised state.
TEST(LoopInit, CallsBeforeInitAreRefused) {
  EXPECT_EQ(rokan_loop_post_delayed_action(2, 10, 0, never_run, "n", nullptr), -8);
  EXPECT_EQ(rokan_loop_schedule_work(2, never_run, "n", nullptr, nullptr, nullptr), -8);
}

// ---- cvector ----

TEST(CVector, GrowsShrinksAndCopiesByValue) {
  cvector v = cvector_create(sizeof(int));
  ASSERT_NE(v, nullptr);
  // The same variable is passed each time, so the vector must copy the value rather than keep the
  // address.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(cvector_pushback(v, &i), 0);
  EXPECT_EQ(cvector_length(v), 40);
  // Capacity grows by doubling, so 40 elements need 64 places.
  EXPECT_EQ(v->cv_tot_len, 64u);
  int x = -1;
  ASSERT_EQ(cvector_insert_at(v, 0, &x), 0);
  EXPECT_EQ(*static_cast<int*>(cvector_val_at(v, 0)), -1);
  EXPECT_EQ(*static_cast<int*>(cvector_val_at(v, 40)), 39);
  // The length is 41 here: index 41 would append, while 42 would leave an unset element between.
  EXPECT_EQ(cvector_insert_at(v, 42, &x), CVEINSERT) << "a gap would hold garbage";
  EXPECT_EQ(cvector_val_at(v, 41), nullptr);
  while (cvector_length(v) > 3) ASSERT_EQ(cvector_rm_at(v, 0), 0);
  EXPECT_LT(v->cv_tot_len, 16u) << "halved while mostly empty";
  int out = 0;
  ASSERT_EQ(cvector_iter_val(v, cvector_begin(v), &out), 0);
  // Removing from the front until three are left keeps 37, 38 and 39, so the first is 37.
  EXPECT_EQ(out, 37);
  EXPECT_EQ(cvector_iter_val(v, cvector_end(v), &out), -1);
  EXPECT_EQ(cvector_rm(v, cvector_end(v)), CVERM);
  // The end position can be neither read nor removed, but inserting there appends; the new element
  // gets index 3.
  ASSERT_EQ(cvector_insert(v, cvector_end(v), &x), 0);
  EXPECT_EQ(*static_cast<int*>(cvector_val_at(v, 3)), -1);
  EXPECT_EQ(cvector_rm_at(v, 9), CVERM);
  EXPECT_EQ(cvector_length(nullptr), -1);
  cvector_destroy(v);
}

// ---- SDK log ----

std::vector<std::string> g_lines;
std::vector<int> g_levels;
void capture(int level, const char*, int, const char* text) {
  g_levels.push_back(level);
  g_lines.emplace_back(text);
}

TEST(SdkLog, FormatsThePrefixAndHandsLinesToTheHook) {
  RokanRegisterSysInfo sys{};
  sys.rokan_sys_log_printf = capture;
  ASSERT_EQ(rokan_register_sys_init(&sys), 0);
  // Replaces the real clock, so the time stamp in the expected lines is exactly 1234 ms.
  rk::platform::VirtualClock clock;
  rk::platform::ScopedClock scoped(clock);
  clock.advance(1234ms);
  g_lines.clear();
  g_levels.clear();

  rokan_log_init(ROKAN_LOG_INFO, 1);
  const rokan_log_record full{ROKAN_LOG_WARN, "a.cpp", 0, 7, "fn"};
  // With no file, line or function, these parts and their colons drop out, leaving "[E/@1234ms]".
  const rokan_log_record bare{ROKAN_LOG_ERROR, nullptr, 0, 0, nullptr};
  const rokan_log_record debug{ROKAN_LOG_DEBUG, "a.cpp", 0, 7, "fn"};
  rokan_log_console(&full, "x=%d", 5);
  rokan_log_console(&bare, "y");
  rokan_log_console(&debug, "dropped");
  rokan_log_init(ROKAN_LOG_INFO, 0);
  rokan_log_console(&full, "c");
  // Registering an empty table takes the capture hook out again, so later log lines do not reach
  // these vectors.
  const RokanRegisterSysInfo none{};
  rokan_register_sys_init(&none);

  // Four calls give three lines: the debug record lies below the INFO threshold and does not reach
  // the hook.
  ASSERT_EQ(g_lines.size(), 3u);
  EXPECT_EQ(g_lines[0], "[W/a.cpp:7:fn@1234ms] x=5\n");
  EXPECT_EQ(g_lines[1], "[E/@1234ms] y\n");
  // With 0 as the second argument of rokan_log_init, colour codes surround the line, and the reset
  // comes after the newline.
  EXPECT_EQ(g_lines[2], "\33[33;22m[W/a.cpp:7:fn@1234ms] c\n\33[0m");
  EXPECT_EQ(g_levels, (std::vector<int>{1, 0, 1}));
  // Both kinds of slash count as separators, even mixed in one path.
  EXPECT_STREQ(rokan_get_filename("a/b\\c.cpp"), "c.cpp");
}

}  // namespace
