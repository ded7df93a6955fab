// The clock: monotonic time, wall time, sleeping, bounded waits and setting the time all go
// through one object. On the board, setting the time sets the system clock; under a board
// root it only shifts this program's own wall clock. Tests install a VirtualClock so long
// waits run in no real time. Times are 64-bit on every target (armhf has a 32-bit time_t).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace rk::platform {

struct WallTime {
  int64_t sec = 0;   // seconds since 1970-01-01 UTC
  int32_t nsec = 0;  // 0..999999999
  int64_t ms() const { return sec * 1000 + nsec / 1000000; }
};

// Broken-down UTC (or local, see below) time with milliseconds.
struct CivilTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
  int weekday = 4;  // 0 Sunday
};
CivilTime to_civil_utc(WallTime t);
// Seconds since the epoch of a UTC civil time (timegm); fields may be out of range.
int64_t from_civil_utc(const CivilTime& c);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t monotonic_us() = 0;
  virtual WallTime wall_now() = 0;
  // Sets the wall clock; 0 or -1.
  virtual int set_wall_time(WallTime t) = 0;
  virtual void sleep_for(std::chrono::microseconds d) = 0;
  // Waits until pred() holds or the time is up; returns pred(). The caller holds `lock`.
  virtual bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                        std::chrono::microseconds d, const std::function<bool()>& pred) = 0;

  int64_t monotonic_ms() { return monotonic_us() / 1000; }
  CivilTime utc_now() { return to_civil_utc(wall_now()); }
  void sleep_ms(int64_t ms) { sleep_for(std::chrono::milliseconds(ms)); }

  // Time spent sleeping or waiting through this clock, for the wake-up timeline: what the
  // program spent in prescribed waits rather than in work.
  int64_t waited_us_total() const { return waited_us_.load(std::memory_order_relaxed); }
  // The same, for the calling thread only (every clock counts into it).
  static int64_t thread_waited_us();

 protected:
  void account_wait(int64_t us);

 private:
  std::atomic<int64_t> waited_us_{0};
};

// Real time. Setting the time calls clock_settime on the board and shifts an in-process
// offset under a board root (the host clock is never changed).
class RealClock : public Clock {
 public:
  int64_t monotonic_us() override;
  WallTime wall_now() override;
  int set_wall_time(WallTime t) override;
  void sleep_for(std::chrono::microseconds d) override;
  bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                std::chrono::microseconds d, const std::function<bool()>& pred) override;

 private:
  std::atomic<int64_t> wall_offset_us_{0};
};

// Simulated time for tests: a sleep advances the clock at once; a wait that is not
// satisfied within a short real slice jumps to its deadline.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(WallTime start = {1700000000, 0}, std::chrono::milliseconds real_slice = std::chrono::milliseconds(2));
  int64_t monotonic_us() override;
  WallTime wall_now() override;
  int set_wall_time(WallTime t) override;
  void sleep_for(std::chrono::microseconds d) override;
  bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                std::chrono::microseconds d, const std::function<bool()>& pred) override;
  void advance(std::chrono::microseconds d);

 private:
  std::atomic<int64_t> mono_us_{0};
  std::atomic<int64_t> wall_us_;
  std::chrono::milliseconds real_slice_;
};

// Waits on the wake-up's critical path: the chain of threads that carries a wake-up from
// start to power-off (start-up, then the network search, then the file send) opens a
// segment on its thread when the chain reaches it and closes it when it hands over. The
// total is the figure set against the time awake: what the program spent in prescribed
// waits rather than in work.
void critical_path_begin();
void critical_path_end();
// Closed segments plus the calling thread's open one, in microseconds.
int64_t critical_path_waited_us();

// Real monotonic milliseconds, whatever clock is installed: for deadlines of real I/O
// (socket and TLS time-outs), which a simulated clock must not stretch or shrink.
int64_t io_monotonic_ms();

// The clock in force (a RealClock unless a test installed another).
Clock& clock();
// Installs a clock (nullptr restores the real one). The caller keeps ownership.
void install_clock(Clock* c);

// RAII installation for tests.
class ScopedClock {
 public:
  explicit ScopedClock(Clock& c) { install_clock(&c); }
  ~ScopedClock() { install_clock(nullptr); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace rk::platform
