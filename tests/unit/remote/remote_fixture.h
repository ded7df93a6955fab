// A recording environment for the remote-command layer: every hook appends what it was
// asked to a list of events, on simulated time, in a board root of its own.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "rk_clock.h"
#include "rk_handle_window.h"
#include "rk_remote_env.h"
#include "rk_request_flags.h"
#include "rk_test_board.h"
#include "rk_update_threads.h"

namespace rk::test {

// Tests set the result members, run the code under test and then look at the recorded events. The
// installed hooks hold a pointer to this object, so they must be gone before it is destroyed.
class RemoteTest : public BoardRootTest {
 protected:
  // With the monitor thread off, the handling window moves only when a test calls its tick, which
  // keeps the countdown exact.
  void SetUp() override {
    rk::remote::reset_request_flags();
    rk::remote::set_handle_monitor_thread_enabled(false);
    install(env());
  }
  void TearDown() override {
    // The wait comes first because a worker still running could call hooks that use this object;
    // after it the flags can be reset and the hooks replaced by an empty environment.
    rk::remote::wait_remote_workers_idle();
    rk::remote::reset_request_flags();
    rk::remote::set_handle_monitor_thread_enabled(true);
    rk::remote::install_remote_env({});
  }

  void record(const std::string& e) {
    // Hooks may run on worker threads while the test thread reads, so both sides take the lock.
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(e);
  }
  // Returns a copy, so the caller can walk through it without the lock while workers go on
  // recording.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  // Matches the whole text: "watchdog:6" does not count an event "watchdog:62".
  int count(const std::string& e) {
    int n = 0;
    for (const auto& x : events()) n += x == e ? 1 : 0;
    return n;
  }

  // Every hook records; results come from the members below.
  rk::remote::RemoteEnv env() {
    // The two update flows are left unset; a test that needs one assigns it before installing.
    rk::remote::RemoteEnv r;
    r.power_on_type = [this] { return power_on_type; };
    r.remote_control = [this] { return remote_control; };
    r.mcu_watchdog_set = [this](int t) { record("watchdog:" + std::to_string(t)); };
    r.clear_poweroff_time = [this] { record("clear_poweroff_time"); };
    r.set_auto_poweroff_count = [this](int n) { record("auto_poweroff:" + std::to_string(n)); };
    r.query_iccid = [this] {
      record("query_iccid");
      return 0;
    };
    r.mqtt_through_4g_init = [this] {
      record("mqtt_through_4g_init");
      return 0;
    };
    r.send_check = [this] {
      record("send_check");
      return send_check_result;
    };
    r.batch_send = [this] {
      record("batch_send");
      return batch_result;
    };
    r.subscribe_pic_send = [this] {
      record("subscribe_pic_send");
      return 0;
    };
    r.subscribe_video_send = [this] {
      record("subscribe_video_send");
      return 0;
    };
    r.stamp_send = [this](bool start) { record(start ? "stamp_start" : "stamp_end"); };
    r.send_error = [this](int code) { record("send_error:" + std::to_string(code)); };
    r.factory_reset = [this] { record("factory_reset"); };
    r.card_format = [this](int kind) {
      record("card_format:" + std::to_string(kind));
      return format_result;
    };
    r.reboot = [this] { record("reboot"); };
    return r;
  }
  // Replaces the whole environment, so a test that changes one hook starts from env() and keeps
  // the others.
  void install(rk::remote::RemoteEnv r) { rk::remote::install_remote_env(std::move(r)); }

  int power_on_type = 2;  // a PIR wake-up unless a case says otherwise
  int remote_control = 0;
  int send_check_result = 0;
  int batch_result = 0;
  int format_result = 0;

  // Must stay declared before the scoped clock, which refers to it: members are built in this
  // order and destroyed in reverse.
  rk::platform::VirtualClock vclock;
  rk::platform::ScopedClock scoped{vclock};

 private:
  std::mutex mu_;
  std::vector<std::string> events_;
};

}  // namespace rk::test
