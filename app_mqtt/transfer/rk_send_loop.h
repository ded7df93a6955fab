// The cellular side of a wake-up: the network-search thread brings the module onto the
// network and does the per-reason work, the file-send thread sends what the wake-up
// produced, and the power-off request ends the run. The decisions over small inputs are
// pure functions; the flows reach everything else through the loop environment.
#pragma once

#include <optional>

#include "rk_send_loop_env.h"

namespace rk::transfer {

// ---- pure decisions

// Hours the batch time advances for a send mode (1, 4 or 6); 0 for mode 0 (immediate).
int batch_step_hours(int send_mode);
struct HourMinute {
  int hour = 0;
  int minute = 0;
};
// The next batch time: from now (hour and minute of now) when from_now, else from the
// stored time (minute kept); nullopt when the send mode has no batch time.
std::optional<HourMinute> next_batch_time(int send_mode, bool from_now, HourMinute now, HourMinute stored);
// True when the stored batch time lies further ahead than one send interval (60, 240 or
// 360 minutes for send modes 1, 2 and others), wrapping over midnight.
bool batch_time_too_far(int send_mode, HourMinute now, HourMinute batch);
// Ten minutes after now, the hour advancing when the minute wraps.
HourMinute ten_minutes_after(HourMinute now);
// Companion signal status for the registration's signal status (3 strong, 2 weak).
int companion_signal_for(int signal_status);
// The thumbnail upload of a non-key, non-batch-type wake-up runs in these cases.
bool thumb_upload_runs(int poweron_type, int send_mode, int remote_control);

// Request-once mark shared by the ordinary and the immediate power-off: true for the
// first caller only.
bool take_shutdown_mark();
bool shutdown_mark_taken();

// Waits for the threads of a previous run and forgets every flow state (tests).
void reset_send_loop_for_tests();

}  // namespace rk::transfer

// Thread starters: the search runs once per wake-up; the send thread can be started again
// once it has finished (set-up mode sends each capture).
void rk_search_thread();
void rk_file_send_thread();
// The flows themselves, on the caller's thread (T 12 and the alarm paths run the search
// from the send thread).
int rk_search_net();
int rk_file_send();
// The power-off request: once per process; housekeeping, modem rest, then the MCU.
int rk_send_poweroff_msg();
// Per-reason helpers.
int rk_report_camera_status();
void rk_update_batch_time(int from_now);
int rk_abnormal_update_batch_time();
void rk_calculate_and_update_daily_report_time();
int rk_daily_report_instant_module_reset();
void rk_excute_sms_command();
