/*
 * Runs timed actions and queued work on one loop thread and up to three workers. Posting puts an
 * entry into a list ordered by due time; the loop thread waits in select for the first entry,
 * takes it out when due, and either runs it itself or passes it to the work queue, where a worker
 * of the matching level picks it up. One lock guards the timed list and another the queue with its
 * worker states; where both are held, the timed list's lock is taken first. Init must precede
 * posting and scheduling, and deinit joins the threads before freeing the lists.
 */
#include "rokan_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "cvector.h"
#include "rokan_register.h"
#include "rokan_stddef.h"

namespace {

constexpr int kCongestion = 52;
// Upper bound of one select wait. It also brings an idle loop round regularly, so the watchdog
// check is still reached when nothing is posted.
constexpr uint64_t kWaitCapMs = 30000;
constexpr uint64_t kIdleWaitNoSocketMs = 5;
constexpr uint32_t kWatchdogFeedSec = 30;
constexpr uint64_t kWorkerYieldMs = 200;
constexpr uint64_t kStallWarnMs = 3000;
constexpr uint64_t kStallErrorMs = 192000;
constexpr int kWorkers = 3;
constexpr int kReinsertPeriodMaxMs = 200;

enum WorkerType : uint8_t { kUserWorker = 1, kLoopWorker = 2 };

// The busy, waiting and active fields change only under WorkQueue::lock. The type and name are set
// before the thread starts and stay fixed.
struct Worker {
  uint8_t type = 0;
  bool busy = false;
  bool waiting = false;
  std::condition_variable cv;
  char active_name[12] = {};
  char name[12] = {};
  rokan_action_fn active = nullptr;
  uint64_t active_tick = 0;
  std::thread thread;
};

struct WorkQueue {
  std::atomic<uint8_t> congestion{0};
  bool stop = false;
  std::mutex lock;
  cvector items = nullptr;
  Worker workers[kWorkers];
};

// The timeouts list needs poll_lock and stays sorted by due time, so index 0 is the next entry to
// fire. The atomics are used without that lock.
struct Loop {
  std::mutex poll_lock;
  cvector timeouts = nullptr;
  std::atomic<int> event_fd{-1};
  std::atomic<bool> stop{false};
  std::thread thread;
  std::atomic<uint64_t> wakeups{0};
  std::atomic<uint64_t> passes{0};
};

std::atomic<uint16_t> g_port{ROKAN_LOOP_DEFAULT_EVENT_PORT};
// The port the kernel reported after the bind. It differs from g_port when that is 0, which asks
// for any free port, so senders must use this one.
std::atomic<uint16_t> g_bound_port{0};
std::mutex g_init_lock;  // init/deinit only
Loop* sg_rokan_loop = nullptr;
WorkQueue* sg_workqueue = nullptr;

// At most 11 characters and a terminator.
void copy_name(char (&dst)[12], const char* src) {
  std::snprintf(dst, sizeof dst, "%s", src != nullptr ? src : "");
}

void feed_watchdog() {
  if (auto f = rokan_sys_info().rokan_sys_feed_task_watchdog) f();
}

void write_wakeup(Loop& loop) {
  const int fd = loop.event_fd.load();
  // Before the socket exists there is nothing to write to, yet no post or stop is lost: the loop
  // thread publishes the descriptor before it first checks the stop flag and reads the list.
  if (fd < 0) return;
  uint8_t one[8] = {1, 0, 0, 0, 0, 0, 0, 0};  // 64-bit little-endian 1
  if (rokan_event_write(fd, one, sizeof one) > 0) loop.wakeups.fetch_add(1);
}

// ---- work queue ----

bool action_running(WorkQueue& q, rokan_action_fn action) {
  // The caller must hold q.lock. Only the function pointer is compared, so the same action queued
  // with another argument also counts as running.
  for (auto& w : q.workers) {
    if (w.busy && w.active == action) return true;
  }
  return false;
}

// Holds the queue lock except while running an action or sleeping. Each pass scans from the front
// for the first item of this worker's level, and stop is looked at between items, so a running
// action finishes but items still queued at shutdown are not run.
void worker_routine(WorkQueue* q, int index) {
  Worker& me = q->workers[index];
  pthread_setname_np(pthread_self(), "thread_routine");
  uint64_t last_sleep = rokan_sdk_gettick();
  std::unique_lock<std::mutex> l(q->lock);
  while (!q->stop) {
    rokan_work item{};
    bool found = false;
    const int n = cvector_length(q->items);
    for (int i = 0; i < n; ++i) {
      auto* w = static_cast<rokan_work*>(cvector_val_at(q->items, static_cast<size_t>(i)));
      // An item whose action is running on another worker is skipped and left in place, so one
      // action never runs on two workers at the same time and later items can overtake it.
      if (w->level == me.type && !action_running(*q, w->action)) {
        // Copied out before removal, because the pointer refers to storage inside the list, which
        // other threads may change once the lock is released.
        item = *w;
        cvector_rm_at(q->items, static_cast<size_t>(i));
        found = true;
        break;
      }
    }
    if (found) {
      me.busy = true;
      me.active = item.action;
      me.active_tick = rokan_sdk_gettick();
      copy_name(me.active_name, item.name);
      // Actions and done callbacks run unlocked so that they can schedule or cancel work
      // themselves; the mutex is not recursive.
      l.unlock();
      item.action(item.arg);
      // Receives the address of this worker's local copy, which is valid only during the call. The
      // worker stays marked busy until it returns, so the same action cannot start elsewhere
      // before then.
      if (item.done != nullptr) item.done(&item.done_context);
      l.lock();
      me.busy = false;
      me.active = nullptr;
      me.active_name[0] = '\0';
    }
    // True from 200 ms after the last pause: 199 does not trigger it, 200 does. A worker with a
    // steady supply of items thus gives up the lock and the processor for a moment.
    if (rokan_sdk_gettick() - last_sleep > kWorkerYieldMs - 1) {
      l.unlock();
      rokan_sdk_msleep(1);
      l.lock();
      last_sleep = rokan_sdk_gettick();
      continue;  // rescan: work may have been queued while the lock was free
    }
    if (found || q->stop) continue;
    // Set under the same lock that the scan used, and wait releases that lock atomically. An item
    // queued after the scan therefore finds this worker marked as waiting and notifies it.
    me.waiting = true;
    me.cv.wait(l);
    me.waiting = false;  // also after a spurious wake-up
  }
}

// ---- the loop thread ----

void loop_run(Loop* loop) {
  // Each pass computes the wait, sleeps in select, fires at most one due entry and then drains one
  // wake-up datagram. Several due entries take several passes, each with a wait of zero.
  pthread_setname_np(pthread_self(), "loop_run");
  const int fd = rokan_eventfd();
  loop->event_fd.store(fd);
  uint32_t last_feed = rokan_sdk_getsec();
  while (!loop->stop.load()) {
    loop->passes.fetch_add(1);
    const uint32_t sec = rokan_sdk_getsec();
    // Unsigned subtraction keeps the elapsed time right even when the seconds counter wraps.
    if (sec - last_feed >= kWatchdogFeedSec) {
      feed_watchdog();
      last_feed = sec;
    }
    uint64_t wait;
    {
      std::lock_guard<std::mutex> l(loop->poll_lock);
      if (cvector_length(loop->timeouts) <= 0) {
        // Posting a new head writes a wake-up, so an idle loop can sleep until then
        // instead of polling; without a socket it must poll.
        wait = fd >= 0 ? kWaitCapMs : kIdleWaitNoSocketMs;
      } else {
        const auto* head = static_cast<rokan_loop_timeout*>(cvector_val_at(loop->timeouts, 0));
        const uint64_t now = rokan_sdk_gettick();
        wait = head->due > now ? head->due - now : 0;
        if (wait == 0) ROKAN_LOGV("delayed: %llu %s", static_cast<unsigned long long>(now - head->due), head->name);
      }
    }
    fd_set rd;
    FD_ZERO(&rd);
    if (fd >= 0) FD_SET(fd, &rd);
    struct timeval tv {};
    if (wait > 0) {
      wait = std::min(wait, kWaitCapMs);
      // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. With a wait of
      // zero, tv stays zero and select only polls.
      tv.tv_sec = static_cast<time_t>(wait / 1000);
      tv.tv_usec = static_cast<suseconds_t>((wait % 1000) * 1000);
    } else {
      rokan_sdk_msleep(0);
    }
    const int sel = ::select(fd >= 0 ? fd + 1 : 1, fd >= 0 ? &rd : nullptr, nullptr, nullptr, &tv);

    {
      std::unique_lock<std::mutex> l(loop->poll_lock);
      if (cvector_length(loop->timeouts) > 0) {
        auto* head = static_cast<rokan_loop_timeout*>(cvector_val_at(loop->timeouts, 0));
        // The list is read afresh, since the lock was free during select and the head may have
        // been cancelled or replaced. An early wake-up finds nothing due and simply goes round
        // again.
        if (head->due <= rokan_sdk_gettick()) {
          // Taken by value and removed first, because the action below may post or cancel and so
          // move the list's storage.
          rokan_loop_timeout t = *head;
          cvector_rm_at(loop->timeouts, 0);
          bool ran = true;
          if (t.level == ROKAN_LOOP_LEVEL_ON_LOOP) {
            ROKAN_LOGD("rokan_loop action: %s", t.name);
            // Released so that an action on the loop thread can call the post and cancel
            // functions, which take poll_lock. While it runs, no other timed action fires.
            l.unlock();
            t.action(t.arg);
            l.lock();
          } else {
            ROKAN_LOGV("enter schedule_work: %s", t.name);
            // Called with poll_lock held, so scheduling must never take poll_lock itself.
            const int r = rokan_loop_schedule_work(t.level, t.action, t.name, t.arg, nullptr, nullptr);
            if (r != 0) {
              ran = false;
              ROKAN_LOGE("timeout schedule %s err: %d", t.name, r);
              if (t.period <= kReinsertPeriodMaxMs) {
                // One-shots (period 0) and periods up to 200 ms go back to the front with their
                // old due time, which makes the next pass try the hand-off again. The lock was
                // held throughout, so the front is still their sorted place.
                if (cvector_insert_at(loop->timeouts, 0, &t) != 0) ROKAN_LOGE("reinsert timeouts %s error!", t.name);
              }
            }
          }
          if (ran && t.period > 0) {
            // Counted from the previous due time, not from now, so lateness does not build up. Due
            // at 1000 with period 100 but fired at 1250, the entry is next due at 1100, then 1200,
            // which fire on following passes until it has caught up with 1300.
            t.due += static_cast<uint64_t>(t.period);
            size_t at = 0;
            // Counted again because an action run on the loop thread may have changed the list.
            const int n = cvector_length(loop->timeouts);
            while (at < static_cast<size_t>(n) && static_cast<rokan_loop_timeout*>(cvector_val_at(loop->timeouts, at))->due <= t.due) ++at;
            if (cvector_insert_at(loop->timeouts, at, &t) != 0) ROKAN_LOGE("insert timeouts %s error!", t.name);
          }
        }
      }
    }
    if (sel < 0) {
      if (errno != EINTR) ROKAN_LOGE("select_ret %d", sel);
      continue;
    }
    if (sel > 0 && fd >= 0 && FD_ISSET(fd, &rd)) {
      uint8_t buf[8];
      // Only the wake-up matters, not the bytes. One datagram is read per pass; any further one
      // leaves the socket readable, so the next select returns at once.
      if (::recv(fd, buf, sizeof buf, 0) < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        ROKAN_LOGE("loop_eventfd[%d] read error[%d]: %s", fd, errno, std::strerror(errno));
      }
    }
  }
  // Withdrawn before the close, so later wake-ups find -1 instead of a closed descriptor.
  loop->event_fd.store(-1);
  if (fd >= 0) ::close(fd);
}

}  // namespace

void rokan_loop_set_event_port(uint16_t port) { g_port.store(port); }

int rokan_eventfd() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    ROKAN_LOGE("create event fd error: %d-%s", errno, std::strerror(errno));
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(g_port.load());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ROKAN_LOGE("create event fd error: %d-%s", errno, std::strerror(errno));
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  g_bound_port.store(ntohs(a.sin_port));
  return fd;
}

int rokan_event_write(int fd, const void* buffer, size_t length) {
  ret_val_if_fail(fd >= 0 && buffer != nullptr, ROKAN_ERR_PARAM);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(g_bound_port.load());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The socket sends to the port it is itself bound to, which is what makes it readable in select.
  // The result is the byte count, or -1 on failure, and the call does not block.
  return static_cast<int>(::sendto(fd, buffer, length, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), sizeof a));
}

int rokan_loop_init() {
  std::lock_guard<std::mutex> g(g_init_lock);
  if (sg_workqueue != nullptr) {
    ROKAN_LOGE("ret_if_fail: sg_workqueue == NULL");
    return ROKAN_ERR;
  }
  auto* loop = new Loop;
  loop->timeouts = cvector_create(sizeof(rokan_loop_timeout));
  auto* q = new WorkQueue;
  q->items = cvector_create(sizeof(rokan_work));
  if (loop->timeouts == nullptr || q->items == nullptr) {
    cvector_destroy(loop->timeouts);
    cvector_destroy(q->items);
    delete loop;
    delete q;
    return ROKAN_ERR_FULL;
  }
  // Published before any thread starts, because actions reach the queue through this global.
  sg_workqueue = q;
  for (int i = 0; i < kWorkers; ++i) {
    Worker& w = q->workers[i];
    // Workers 0 and 1 take level 2 and worker 2 takes level 1. Scheduling relies on this index
    // order when it starts its search at 0 or 2.
    w.type = i < 2 ? kLoopWorker : kUserWorker;
    std::snprintf(w.name, sizeof w.name, w.type == kLoopWorker ? "w%dloop" : "w%duser", i);
    try {
      w.thread = std::thread(worker_routine, q, i);
    } catch (const std::system_error&) {
      ROKAN_LOGE("thread %d create fail!!!", i);
      // A missing worker is tolerated: its thread object stays non-joinable, which deinit checks,
      // and it never marks itself as waiting.
      continue;
    }
    ROKAN_LOGI("workquene thread[%d].name = %s", i, w.name);
  }
  sg_rokan_loop = loop;
  try {
    loop->thread = std::thread(loop_run, loop);
  } catch (const std::system_error&) {
    ROKAN_LOGE("create rokan_loop thread %d", -1);
    return ROKAN_ERR;
  }
  ROKAN_LOGI("create rokan_loop thread %d", 0);
  return ROKAN_OK;
}

// Must not be called from an action, since it joins the threads that run them. The loop goes first
// because it feeds the queue, and the globals are cleared only after the joins because a finishing
// action may still use them.
void rokan_loop_deinit() {
  std::lock_guard<std::mutex> g(g_init_lock);
  Loop* loop = sg_rokan_loop;
  WorkQueue* q = sg_workqueue;
  if (loop != nullptr) {
    loop->stop.store(true);
    write_wakeup(*loop);
    if (loop->thread.joinable()) loop->thread.join();
  }
  if (q != nullptr) {
    {
      std::lock_guard<std::mutex> l(q->lock);
      q->stop = true;
      for (auto& w : q->workers) w.cv.notify_all();
    }
    for (auto& w : q->workers) {
      if (w.thread.joinable()) w.thread.join();
    }
  }
  sg_rokan_loop = nullptr;
  sg_workqueue = nullptr;
  if (loop != nullptr) {
    cvector_destroy(loop->timeouts);
    delete loop;
  }
  if (q != nullptr) {
    cvector_destroy(q->items);
    delete q;
  }
}

int rokan_loop_post_delayed_action(int level, int delay_ms, int period_ms, rokan_action_fn action, const char* name, void* arg) {
  ret_val_if_fail(action != nullptr && name != nullptr, ROKAN_ERR_PARAM);
  ret_val_if_fail(level >= 0 && level < TSK_MAX, ROKAN_ERR_PARAM);
  // The smallest accepted delay is 2 ms.
  ret_val_if_fail(delay_ms > ROKAN_LOOP_WAIT_IO_MIN_MS, ROKAN_ERR_PARAM);
  ret_val_if_fail(period_ms >= 0, ROKAN_ERR_PARAM);
  Loop* loop = sg_rokan_loop;
  ret_val_if_fail(loop != nullptr, ROKAN_ERR_NOINIT);
  std::lock_guard<std::mutex> l(loop->poll_lock);
  const int cnt = cvector_length(loop->timeouts);
  ret_val_if_fail(cnt < ROKAN_LOOP_TIMEOUT_CNT_MAX, ROKAN_ERR_FULL);
  rokan_loop_timeout t{};
  t.level = static_cast<uint8_t>(level);
  t.arg = arg;
  t.action = action;
  copy_name(t.name, name);
  t.delay = delay_ms;
  t.period = period_ms;
  t.due = rokan_sdk_gettick() + static_cast<uint64_t>(delay_ms);
  ROKAN_LOGD("post_delayed: %d, %d, %s, %llu", delay_ms, period_ms, t.name, static_cast<unsigned long long>(t.due));
  // Equal due times keep posting order: with 100, 200, 200, 300 in the list, a new 200 goes to
  // index 3.
  size_t at = 0;
  while (at < static_cast<size_t>(cnt) && static_cast<rokan_loop_timeout*>(cvector_val_at(loop->timeouts, at))->due <= t.due) ++at;
  const int r = cvector_insert_at(loop->timeouts, at, &t);
  if (r != 0) {
    ROKAN_LOGE("post delayed action insert err!");
    return r;
  }
  // Only a new first entry shortens the loop's wait; behind an earlier one, the planned wake-up is
  // soon enough.
  if (at == 0) write_wakeup(*loop);
  return ROKAN_OK;
}

void rokan_loop_cancel_delayed_action(int delay_ms, rokan_action_fn action, void* arg, rokan_release_fn release) {
  ret_if_fail(action != nullptr);
  Loop* loop = sg_rokan_loop;
  ret_if_fail(loop != nullptr);
  std::lock_guard<std::mutex> l(loop->poll_lock);
  // Walks backwards so that a removal does not shift entries still to be visited. A delay of -1
  // removes every entry of the action whatever its argument; otherwise delay and argument must
  // both match, and only the match with the latest due time goes.
  for (int i = cvector_length(loop->timeouts) - 1; i >= 0; --i) {
    auto* t = static_cast<rokan_loop_timeout*>(cvector_val_at(loop->timeouts, static_cast<size_t>(i)));
    if (t->action != action || !(delay_ms == -1 || (t->delay == delay_ms && t->arg == arg))) continue;
    rokan_loop_cancel_work_with_arg(action, arg, nullptr);
    if (release != nullptr && t->arg != nullptr) {
      // Runs under poll_lock, so the callback must not post or cancel delayed actions.
      release(t->arg);
      t->arg = nullptr;
    }
    ROKAN_LOGD("cancel delayed: %s", t->name);
    cvector_rm_at(loop->timeouts, static_cast<size_t>(i));
    if (delay_ms != -1) break;
  }
}

int rokan_loop_schedule_work(int level, rokan_action_fn action, const char* name, void* arg, rokan_done_fn done, void* done_context) {
  WorkQueue* q = sg_workqueue;
  ret_val_if_fail(q != nullptr, ROKAN_ERR_NOINIT);
  ret_val_if_fail(action != nullptr && name != nullptr, ROKAN_ERR_PARAM);
  ret_val_if_fail(level >= 0 && level < TSK_MAX, ROKAN_ERR_PARAM);
  std::lock_guard<std::mutex> l(q->lock);
  const int cnt = cvector_length(q->items);
  ROKAN_LOGV("action: %s, cnt: %d", name, cnt);
  ret_val_if_fail(cnt <= ROKAN_LOOP_WORKER_CNT_MAX, ROKAN_ERR_FULL);
  // With 52 or more items waiting, an action that is already running is refused as busy; with 51
  // it would still be queued.
  if (cnt >= kCongestion) {
    q->congestion.store(1);
    if (action_running(*q, action)) {
      ROKAN_LOGW("action[%s] is working!", name);
      return ROKAN_ERR_BUSY;
    }
  } else {
    q->congestion.store(0);
  }
  rokan_work item{};
  item.level = static_cast<uint8_t>(level);
  item.action = action;
  copy_name(item.name, name);
  item.arg = arg;
  item.done = done;
  item.done_context = done_context;
  // Higher levels come first, and equal levels keep their order: with 2, 2, 1 queued, a new 2 goes
  // to index 2.
  size_t at = 0;
  while (at < static_cast<size_t>(cnt) && static_cast<rokan_work*>(cvector_val_at(q->items, at))->level >= item.level) ++at;
  const int r = cvector_insert_at(q->items, at, &item);
  if (r != 0) {
    ROKAN_LOGE("schedule work insert err!");
    return r;
  }
  // Level 2 may wake any idle worker in order; other levels only the user worker.
  for (int i = level == kLoopWorker ? 0 : 2; i < kWorkers; ++i) {
    Worker& w = q->workers[i];
    if (w.waiting) {
      w.waiting = false;  // taken: the next item wakes another worker
      w.cv.notify_one();
      return ROKAN_OK;
    }
  }
  // Reached when no worker in the searched range was waiting. The item is already queued, so this
  // part only logs and the call still succeeds.
  const uint64_t now = rokan_sdk_gettick();
  for (int i = level == kLoopWorker ? 0 : 2; i < kWorkers; ++i) {
    const Worker& w = q->workers[i];
    const uint64_t running = now - w.active_tick;
    if (running > kStallWarnMs) ROKAN_LOGW("thread[%d] active_tick[%lld] active_fun[%s]", i, static_cast<long long>(running), w.active_name);
    if (running > kStallErrorMs) ROKAN_LOGE("delete workquene thread[%d] active_fun[%s]!!!", i, w.active_name);
  }
  return ROKAN_OK;
}

void rokan_loop_cancel_work_with_arg(rokan_action_fn action, void* arg, rokan_work_release_fn release) {
  WorkQueue* q = sg_workqueue;
  if (q == nullptr || action == nullptr) return;
  std::lock_guard<std::mutex> l(q->lock);
  for (int i = cvector_length(q->items) - 1; i >= 0; --i) {
    auto* w = static_cast<rokan_work*>(cvector_val_at(q->items, static_cast<size_t>(i)));
    // A null argument matches every queued item of the action. An item already running has left
    // the list and is not affected.
    if (w->action != action || (arg != nullptr && w->arg != arg)) continue;
    ROKAN_LOGD("cancel work: %s", w->name);
    // Runs under the queue lock, so the callback must not schedule or cancel work.
    if (release != nullptr && w->arg != nullptr) release(&w->arg);
    cvector_rm_at(q->items, static_cast<size_t>(i));
  }
}

void rokan_loop_wakeup() {
  if (Loop* loop = sg_rokan_loop) write_wakeup(*loop);
}

uint64_t rokan_loop_wakeups_sent() { return sg_rokan_loop != nullptr ? sg_rokan_loop->wakeups.load() : 0; }
uint64_t rokan_loop_passes() { return sg_rokan_loop != nullptr ? sg_rokan_loop->passes.load() : 0; }

int rokan_loop_pending_timeouts() {
  Loop* loop = sg_rokan_loop;
  if (loop == nullptr) return -1;
  std::lock_guard<std::mutex> l(loop->poll_lock);
  return cvector_length(loop->timeouts);
}

int rokan_loop_queued_work() {
  WorkQueue* q = sg_workqueue;
  if (q == nullptr) return -1;
  std::lock_guard<std::mutex> l(q->lock);
  return cvector_length(q->items);
}
