// The run's status values of the application side (4G state, upgrade state, USB and media
// states, the flags that carry a decision to the power-off path), the time stamps of the
// info dumps and the two hand-overs between the network-search and file-send threads.
// Like the rest of the registry: one aligned word each, written by one thread and read by
// others; nothing here is persisted.
#pragma once

#include <chrono>
#include <cstdint>

#include "rk_mcu_types.h"

// 4G status: 0 initial, 3 registered and idle, 4 sending, 5 searching; 0..6 accepted,
// anything else logs "Type format error" and keeps the value. Every set is logged.
int rk_set_4g_status(int status);
int rk_get_4g_status();

// Upgrade status 0..5; 5 means no upgrade in progress, which is where a run starts.
void rk_set_upgrade_status(int status);
int rk_get_upgrade_status();

// USB status: 0 none, 1 USB host/charging mode (recorder), 2 mass storage.
void rk_set_usb_status(int status);
int rk_get_usb_status();

// Media status: 2 capture and upload running, 1 the send failed, 0 done.
void rk_set_media_status(int status);
int rk_get_media_status();

// Non-zero pauses the PIR indicator.
void rk_set_pir_monitor_flag(int flag);
int rk_get_pir_monitor_flag();

// Card error flag of the card error check; a non-zero set is logged as an error.
void rk_set_card_error_flag(int flag);
int rk_get_card_error_flag();

// The low-battery alarm of this run went out (the send paths stop asking for a search).
void rk_set_low_power_alarm_flag(int flag);
int rk_get_low_power_alarm_flag();

// Time stamps of the info dumps.
enum class RkStamp : int {
  power_on,
  app_start,
  recorder_start,
  post_response_start,
  post_response_stop,
  tty_open,
  net_registered,
  send_start,
  send_stop,
  power_off,
  count_
};
void rk_status_stamp_set(RkStamp which, const RkTime& t);
// The clock's UTC time now as a stamp.
void rk_status_stamp_now(RkStamp which);
RkTime rk_status_stamp_get(RkStamp which);
void rk_post_response_start_time_set(const RkTime& t);
void rk_post_response_stop_time_set(const RkTime& t);

// Adds n to the statistics' SdTotalFile and marks the statistics for saving.
void rk_daily_file_add(int n);

// Network registration finished (success or failure), from the search thread to the send
// thread. The wait returns 0 when the search signalled (possibly before the wait began) and
// -1 when the bound passed first; the bound is longer than the longest search (port
// attempts, full registration and its retry).
inline constexpr std::chrono::milliseconds kNetRegWaitBound{std::chrono::minutes(40)};
int rk_net_reg_finish_cond_wait(std::chrono::milliseconds bound = kNetRegWaitBound);
void rk_net_reg_finish_cond_signal();

namespace rk::app {
// Every value back to its start value, hand-overs included (tests).
void reset_app_status();
}  // namespace rk::app
