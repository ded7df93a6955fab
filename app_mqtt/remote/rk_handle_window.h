// The command-handling window: the camera stays awake at least 5 s after each cloud command,
// and for as long as a module update, a firmware update or a delayed shutdown runs. The
// window is the handle flag (rk_get_mqtt_handle_flag) plus a monitor thread that counts it
// down; both live under one lock, so a command arriving while the monitor ends either
// extends the running monitor or starts a new one, never neither.
#pragma once

#include "rk_request_flags.h"

inline constexpr int kHandleWindowSeconds = 5;

// Opens the window or extends it to 5 s from now.
void rk_mqtt_need_handle_monitor_start();

namespace rk::remote {

// One second of the monitor: the countdown holds while long work is flagged, else drops by
// one; at 0 the handle flag is cleared and the window closes. True while it stays open.
bool handle_window_tick();
// Ends the window at the next tick (the delayed shutdown hands the camera back to the
// auto power-off).
void handle_window_close();
int handle_window_countdown();
bool handle_window_monitor_running();
// Closes the window at once (tests).
void reset_handle_window();
// false: opening the window starts no thread and the caller drives handle_window_tick
// itself (tests on simulated time).
void set_handle_monitor_thread_enabled(bool enabled);

}  // namespace rk::remote
