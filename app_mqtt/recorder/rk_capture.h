// Capture requests and recorder control: the capture record and mode line, day/night before
// a capture, sensor standby, stopping a recording, handing the camera name and position to
// the recorder, formatting the card through the recorder, the loop-recording clean-up
// before power-off, and the two entry points that start a capture (the capture key step
// and the test key in set-up mode with its rate limit).
#pragma once

#include <cstdint>

namespace rk::recorder {

// Capture mode of command 2 and of the "rtkmode N" line (pure).
int capture_mode_for(int cam_mode, int poweron_type, int multishot, int record_status);

// The rate-limit hold times of the test key (picture and video modes).
inline constexpr int64_t kPictureKeyHoldMs = 1200;
inline constexpr int64_t kVideoKeyHoldMs = 2500;

// Forgets flags and holds (tests).
void reset_capture_state();

}  // namespace rk::recorder

int rk_media_excute_capture(int camMode);
void rk_media_switch_daynight();
int rk_media_setting_sensor(int value);
int rk_get_night_mode();
int rk_is_night_mode();
int rk_check_stop_video();
int rk_ipc_sync_camera_param();
int rk_sd_card_format(int which);
int rk_media_card_format(int which);
void rk_media_emmc_loop();
int rk_key_sync_short_press();
int rk_start_capture();

// 1 while a video captured in set-up mode is being uploaded.
void rk_set_upload_file_for_pv_flag(int v);
int rk_get_upload_file_for_pv_flag();
int rk_get_key_test_short_press_handle_flag();
int rk_get_key_test_short_press_for_pv_handle_flag();
