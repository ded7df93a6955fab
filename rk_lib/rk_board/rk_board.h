// Board I/O of both programs: sysfs GPIO, the recorder's measurements, the IR LED PWM and
// the version texts. The measurements come through rk_measurements.h.
#pragma once

#include <cstddef>

// Pins of the board.
enum RkGpio : unsigned {
  RK_GPIO_PIR = 3,
  RK_GPIO_KEY_6 = 6,
  RK_GPIO_TEST_KEY = 7,
  RK_GPIO_KEY_66 = 66,
  RK_GPIO_KEY_69 = 69,
  RK_GPIO_LED_STATUS_GREEN = 12,
  RK_GPIO_LED_STATUS_BLUE = 13,
  RK_GPIO_LED_BUSY = 45,
  RK_GPIO_LED_USER_GREEN = 46,
  RK_GPIO_LED_USER_RED = 47,
  RK_GPIO_LED_BATTERY_GREEN = 62,
  RK_GPIO_LED_BATTERY_RED = 63,
  RK_GPIO_LED_SIGNAL_GREEN = 64,
  RK_GPIO_LED_SIGNAL_RED = 65,
  RK_GPIO_LED_SD_GREEN = 76,
  RK_GPIO_LED_SD_RED = 77,
};
inline constexpr unsigned RK_GPIO_MAX = 254;

// 0; 1 when export or direction cannot be opened; -1 for a number above 254.
int rk_gpio_init(unsigned gpio, int out);
// 0, or -1 (number above 254, value file not writable).
int rk_gpio_set(unsigned gpio, int value);
// 0 with *out set; -1 (number above 254, file not readable, empty or not a number).
int rk_gpio_get(unsigned gpio, int* out);
// *out = 1 while the PIR sees motion. 0 or -1.
int rk_get_pir_status(int* out);
// 1 while the test key is held (it reads 0), else 0.
int rk_test_key_status_get();

// Measurements in tenths of a volt. On success *out and the process-wide last good value
// are set; on failure both stay. Always 0.
int rk_ADC_Battery_read(unsigned* out);
int rk_ADC_LI_read(unsigned* out);
int rk_ADC_BatteryDC_read(unsigned* out);
// Volts: external = supply; internal = pack when it reads non-zero, else battery.
int rk_get_bat_value(float* external, float* internal);
// Battery level byte; the last good value when the store cannot be read.
unsigned char rk_get_battery_level();
// Ambient light (0 when missing).
int rk_light_value_get();
// Switches the IR LED PWM off and records it in the store.
void rk_close_pwm();
// The recorder switches day and night itself; kept for the callers.
void rk_set_day_night_mode(int mode);

// Version texts. out must hold the text and its terminator (out_size bytes); a null or
// too small buffer logs "input param is NULL!" and returns -1.
inline constexpr char RK_SYS_VERSION[] = "R2.4";
inline constexpr char RK_FW_VERSION[] = "RXP4KBsW6T3";
inline constexpr size_t RK_SYS_VERSION_SIZE = 5;
inline constexpr size_t RK_FW_VERSION_SIZE = 12;
static_assert(sizeof(RK_SYS_VERSION) == RK_SYS_VERSION_SIZE && sizeof(RK_FW_VERSION) == RK_FW_VERSION_SIZE);
int rk_get_sys_version(char* out, size_t out_size = RK_SYS_VERSION_SIZE);
int rk_get_rokan_version(char* out, size_t out_size = RK_FW_VERSION_SIZE);
// Logs the program's build time "%d-%02d-%02d %02d:%02d:%02d" (info).
void rk_get_rokan_comp_version();

namespace rk::board {
struct BuildTime {
  int year, month, day, hour, minute, second;
};
// Parses the compiler's __DATE__ ("Mmm dd yyyy") and __TIME__ ("hh:mm:ss").
BuildTime parse_build_time(const char* date, const char* time);
BuildTime build_time();
}  // namespace rk::board
