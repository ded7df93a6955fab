/*
 * Supplies time to the program through a replaceable clock, either the system's or a simulated
 * one. Both clocks compute in 64-bit microseconds, convert to seconds and nanoseconds at the edge,
 * and report their waits to shared accounting. That accounting keeps a total per clock and a
 * counter per thread; critical-path segments are differences of the thread counter, so a segment
 * must be opened and closed on the same thread.
 */
#include "rk_clock.h"

#include <time.h>

#include <thread>

#include "rk_board_root.h"
#include "rk_platform_log.h"

namespace rk::platform {
namespace {

int64_t now_us(clockid_t id) {
  struct timespec ts {};
  ::clock_gettime(id, &ts);
  // The cast comes before the multiplication: 1700000000 s times 1000000 does not fit in 32 bits.
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

WallTime from_us(int64_t us) {
  WallTime w;
  w.sec = us / 1000000;
  int64_t rem = us % 1000000;
  // Division rounds toward zero, so times before 1970 need a borrow to keep nsec non-negative: -1
  // us becomes sec -1, nsec 999999000.
  if (rem < 0) {
    rem += 1000000;
    w.sec -= 1;
  }
  w.nsec = static_cast<int32_t>(rem * 1000);
  return w;
}

int64_t to_us(WallTime t) { return t.sec * 1000000 + t.nsec / 1000; }

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm); works
// with 64-bit values on every target.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // Counts January and February as the end of the previous year, which puts the leap day last.
  // 1970-01-01 becomes year 1969 with era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 -
  // 719468 gives day 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

RealClock g_real_clock;
std::atomic<Clock*> g_clock{nullptr};

thread_local int64_t t_waited_us = 0;
// -1 marks no open segment; 0 cannot, because a thread that has not waited yet starts its segment
// at 0.
thread_local int64_t t_segment_start_us = -1;
std::atomic<int64_t> g_critical_us{0};

}  // namespace

CivilTime to_civil_utc(WallTime t) {
  int64_t days = t.sec / 86400;
  int64_t secs = t.sec % 86400;
  // The same borrow for whole days: second -1 becomes day -1, 23:59:59.
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp + (mp < 10 ? 3 : -9);
  CivilTime c;
  c.year = static_cast<int>(yoe + era * 400 + (m <= 2));
  c.month = static_cast<int>(m);
  c.day = static_cast<int>(d);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  c.millisecond = t.nsec / 1000000;
  // Day 0 was a Thursday, hence the 4. Day -5 gives remainder -1, which is moved up to 6,
  // Saturday.
  int64_t wd = (days + 4) % 7;
  c.weekday = static_cast<int>(wd < 0 ? wd + 7 : wd);
  return c;
}

int64_t from_civil_utc(const CivilTime& c) {
  // Normalise the month first so out-of-range months carry into the year.
  int64_t y = c.year;
  int64_t m = c.month - 1;
  // Month 14 of 2023 becomes February 2024, and month 0 becomes December of the year before. Days
  // and smaller fields are simply added, so day 0 is the last day of the previous month.
  y += m / 12;
  m %= 12;
  if (m < 0) {
    m += 12;
    y -= 1;
  }
  return days_from_civil(y, m + 1, 1) * 86400 + (static_cast<int64_t>(c.day) - 1) * 86400 +
         static_cast<int64_t>(c.hour) * 3600 + static_cast<int64_t>(c.minute) * 60 + c.second;
}

// ---- accounting ----

void Clock::account_wait(int64_t us) {
  waited_us_.fetch_add(us, std::memory_order_relaxed);
  t_waited_us += us;
}

int64_t Clock::thread_waited_us() { return t_waited_us; }

void critical_path_begin() {
  // A second begin inside an open segment keeps the first start, so the waits before it still
  // count.
  if (t_segment_start_us < 0) t_segment_start_us = t_waited_us;
}

void critical_path_end() {
  if (t_segment_start_us < 0) return;
  g_critical_us.fetch_add(t_waited_us - t_segment_start_us, std::memory_order_relaxed);
  t_segment_start_us = -1;
}

int64_t critical_path_waited_us() {
  const int64_t open = t_segment_start_us < 0 ? 0 : t_waited_us - t_segment_start_us;
  return g_critical_us.load(std::memory_order_relaxed) + open;
}

// ---- RealClock ----

int64_t RealClock::monotonic_us() { return now_us(CLOCK_MONOTONIC); }

WallTime RealClock::wall_now() { return from_us(now_us(CLOCK_REALTIME) + wall_offset_us_.load()); }

int RealClock::set_wall_time(WallTime t) {
  if (under_board_root()) {
    // Stores a difference rather than a fixed time, so the shifted wall clock keeps running.
    wall_offset_us_.store(to_us(t) - now_us(CLOCK_REALTIME));
    return 0;
  }
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(t.sec);
  ts.tv_nsec = t.nsec;
  if (::clock_settime(CLOCK_REALTIME, &ts) != 0) {
    platform_log(LogLevel::error, __func__, __LINE__, "clock_settime failed\n");
    return -1;
  }
  return 0;
}

void RealClock::sleep_for(std::chrono::microseconds d) {
  if (d.count() <= 0) return;
  account_wait(d.count());
  std::this_thread::sleep_for(d);
}

bool RealClock::wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         std::chrono::microseconds d, const std::function<bool()>& pred) {
  // Measures the time really spent, since the predicate may end the wait long before d.
  const int64_t start = monotonic_us();
  bool ok = cv.wait_for(lock, d, pred);
  account_wait(monotonic_us() - start);
  return ok;
}

// ---- VirtualClock ----

VirtualClock::VirtualClock(WallTime start, std::chrono::milliseconds real_slice)
    : wall_us_(to_us(start)), real_slice_(real_slice) {}

int64_t VirtualClock::monotonic_us() { return mono_us_.load(); }

WallTime VirtualClock::wall_now() { return from_us(wall_us_.load()); }

int VirtualClock::set_wall_time(WallTime t) {
  wall_us_.store(to_us(t));
  return 0;
}

void VirtualClock::advance(std::chrono::microseconds d) {
  if (d.count() <= 0) return;
  mono_us_.fetch_add(d.count());
  wall_us_.fetch_add(d.count());
}

void VirtualClock::sleep_for(std::chrono::microseconds d) {
  if (d.count() <= 0) return;
  account_wait(d.count());
  advance(d);
  std::this_thread::yield();
}

bool VirtualClock::wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            std::chrono::microseconds d, const std::function<bool()>& pred) {
  // Gives other threads a short real chance to satisfy the predicate before simulated time moves.
  // If they do, no wait is counted and the clock stays put; otherwise the whole of d is charged
  // and skipped. With the default 2 ms slice, a 30 s wait costs about 2 ms of real time.
  if (pred()) return true;
  const auto slice = std::min<std::chrono::microseconds>(d, real_slice_);
  if (cv.wait_for(lock, slice, pred)) return true;
  account_wait(d.count());
  advance(d);
  return pred();
}

int64_t io_monotonic_ms() { return now_us(CLOCK_MONOTONIC) / 1000; }

// ---- the clock in force ----

Clock& clock() {
  // Pairs with the release store in install_clock(), so a thread that sees the pointer also sees
  // the constructed clock. Null selects the real clock.
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c != nullptr ? *c : g_real_clock;
}

void install_clock(Clock* c) { g_clock.store(c, std::memory_order_release); }

}  // namespace rk::platform
