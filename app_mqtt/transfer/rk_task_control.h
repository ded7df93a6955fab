// Start control of the wake-up's search and send threads: the run flag their logs show, a
// second start refused, and a count of threads still running that the tests wait for.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>

namespace rk::transfer {

class TaskControl {
 public:
  // Takes the task unless `busy(flag)` holds; the flag as it was goes to *was (for the log).
  bool claim(const std::function<bool(int)>& busy, int* was);
  // Runs `body` on a detached thread named `name`; when the thread cannot start, the claim is
  // given back (flag 0) and false returned.
  bool start(std::string_view name, std::function<void()> body);
  void set_flag(int flag);
  // Waits (at most 10 s) until no thread of the task runs, then clears the flag (tests).
  void wait_idle_for_tests();

 private:
  void one_ended(bool clear_flag);

  std::mutex mu_;
  std::condition_variable cv_;
  int flag_ = 0;
  int active_ = 0;
};

}  // namespace rk::transfer
