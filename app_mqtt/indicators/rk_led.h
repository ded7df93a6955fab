// LEDs of trailcam-mqtt: the five two-colour LEDs and the busy LED, the 15 flash slots (one
// per LED element, each a thread that toggles its GPIO), and the LED pause. A power-off
// type freezes every LED where it is: the power-off paths take the LEDs over from there.
#pragma once

// Steady colours.
void rk_set_busy_led_on();
void rk_set_busy_led_off();
void rk_set_status_led_green();
void rk_set_status_led_blue();
void rk_set_status_led_yellow();
void rk_set_status_led_off();
void rk_set_signal_led_green();
void rk_set_signal_led_red();
void rk_set_signal_led_yellow();
void rk_set_signal_led_off();
void rk_set_sd_led_green();
void rk_set_sd_led_red();
void rk_set_sd_led_yellow();
void rk_set_sd_led_off();
void rk_set_bat_led_green();
void rk_set_bat_led_red();
void rk_set_bat_led_yellow();
void rk_set_bat_led_off();
void rk_set_user_led_green();
void rk_set_user_led_red();
void rk_set_user_led_yellow();
void rk_set_user_led_off();
void rk_set_all_led_on();
void rk_set_all_led_off();
// USB mass-storage mode: status green, busy on, everything else off.
void rk_usb_led_ctrl();

// Flash modes: 0 slow (500 ms half period), 1 fast (250 ms), 2 very slow (1000 ms).
enum RkLedFlashMode : int { RK_LED_FLASH_SLOW = 0, RK_LED_FLASH_FAST = 1, RK_LED_FLASH_VERY_SLOW = 2 };
inline constexpr unsigned RK_LED_SLOT_COUNT = 15;

// Starts flashing a slot (nothing when it flashes already). -1 for a slot above 14 or an
// unknown mode, or when the thread cannot start; 0 otherwise.
int rk_led_flash_start(int mode, unsigned slot);
// Stops a flashing slot and waits for its thread; the GPIO keeps its level. A slot
// outside 0..14 is refused (-1).
int rk_led_flash_stop(int slot);
// 0 when the slot flashes with the half period of the mode, -1 otherwise (also for a slot
// or mode out of range).
int rk_get_led_flash_status_ex(int mode, int slot);

// Called when the camera wakes again from the power-off countdown: battery LED fast green.
void rk_bat_led_light_up(int level, int store);

namespace rk::indicators {

// GPIO of a slot (255 and 258..260 belong to other boards; the GPIO layer refuses them).
int led_slot_gpio(unsigned slot);
// The half period of a flash mode, or -1.
int led_flash_half_period_ms(int mode);

// The LED pause: set while a thread rearranges flashing slots; flash and LED threads idle
// meanwhile, as while a power-off type is set.
// Nested: each rearranging thread sets and clears its own.
void led_pause_set(bool on);
bool led_pause();
// True while a slot's flash thread runs (any mode).
bool led_slot_running(unsigned slot);
// True while LEDs must stay as they are: paused, or a power-off type is set.
bool leds_frozen();

// Stops every slot (tests, and the factory reset before its last LED show).
void led_flash_stop_all();

}  // namespace rk::indicators
