// Shared pieces of the search, send and power-off flows (not for other components).
#pragma once

#include <string>

#include "rk_send_loop_env.h"
#include "rk_transfer_env.h"

namespace rk::transfer::loop {

inline SendLoopEnv& e() { return loop_env(); }

template <class R, class... A, class... Args>
R call(const std::function<R(A...)>& f, const char* name, R fallback, Args&&... args) {
  return call_env(f, name, fallback, std::forward<Args>(args)...);
}

template <class... A, class... Args>
void run(const std::function<void(A...)>& f, const char* name, Args&&... args) {
  if (f) {
    f(std::forward<Args>(args)...);
  } else {
    missing_provider(name);
  }
}

inline bool capture_wake(int t) { return t == 2 || t == 5; }

int poweron_type();
void set_4g(int status, int companion, const char* text);
void set_companion(int companion, const char* text);
void save_all();
void power_off();
// Reads pending MQTT messages; a result of 6 closes the port, waits 30 s, reopens it and
// reads once more.
int mqtt_read_with_retry();
// Counts a send error of the day (and a time-out for 2305).
void count_send_error(int code);
// Alarms that are still to be sent get their "sent" marks (they go out with the report);
// clearing starts the alarms over.
void set_alarm_flags();
void clear_alarm_flags();
// After a daily report: a first failure asks for a report again at the next wake-up, a
// success or a second failure clears the request and the day's report count.
void daily_report_again_update(int report_result);
// Network time (or NTP) into the system clock; 0, or the failure code for the caller.
int clock_setup(int poweron_type);
// The local time the system clock takes from an NTP (UTC) reading: shifted by the zone
// hours and minutes of the parameters when TimeZoneSign is 1 (the minutes count against a
// negative hour), else by the whole-hour TimeZone. The network's own time is local already.
rk::platform::CivilTime local_from_ntp_utc(const rk::platform::CivilTime& utc, const RkCustomerParam& p);
// The run's shutting-down mark back to "not taken" (tests).
void forget_shutdown_mark();
// T 8 ending: pending commands, SIM OTA check, daily-report module reset, save, power-off.
void daily_report_ending();

}  // namespace rk::transfer::loop
