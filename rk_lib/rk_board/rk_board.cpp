// GPIO and measurement doors of the board, over the platform's sysfs seam and the
// measurement source.
#include "rk_board.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "rk_clock.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_measurements.h"
#include "rk_sysfs_gpio.h"

namespace rk::board::detail {
// Defined in rk_measurements.cpp; these signatures must stay identical to the definitions there.
// They let the readers below update the same last good words that last_power_readings reports.
std::optional<uint32_t> read_into(std::string_view name, std::atomic<int64_t>& word);
std::atomic<int64_t>& battery_word();
std::atomic<int64_t>& pack_word();
std::atomic<int64_t>& dc_word();
}  // namespace rk::board::detail

namespace {

using rk::board::detail::read_into;

// Holds 0 until the first successful read, so a level of 0 can also mean that nothing has been
// read yet.
std::atomic<int> g_battery_level{0};

// A failed read leaves *out untouched and still returns 0, so callers must preset *out to tell
// failure from a value. A null out still refreshes the shared word.
int read_adc(std::string_view name, std::atomic<int64_t>& word, unsigned* out) {
  auto v = read_into(name, word);
  if (v && out != nullptr) *out = *v;
  return 0;
}

}  // namespace

// Exports the pin first, because its direction file exists in sysfs only after the export.
int rk_gpio_init(unsigned gpio, int out) {
  if (gpio > RK_GPIO_MAX) return -1;
  if (rk::platform::gpio_export(gpio) != 0) {
    RK_LOGE("Cannot open %s.\n", "/sys/class/gpio/export");
    return 1;
  }
  if (rk::platform::gpio_set_direction(gpio, out != 0) != 0) {
    RK_LOGE("Cannot open %s.\n", rk::platform::gpio_attr_path(gpio, "direction").c_str());
    return 1;
  }
  return 0;
}

int rk_gpio_set(unsigned gpio, int value) {
  if (gpio > RK_GPIO_MAX) return -1;
  if (rk::platform::gpio_write_value(gpio, value) != 0) {
    RK_LOGE("Cannot open %s.\n", rk::platform::gpio_attr_path(gpio, "value").c_str());
    return -1;
  }
  return 0;
}

int rk_gpio_get(unsigned gpio, int* out) {
  if (gpio > RK_GPIO_MAX || out == nullptr) return -1;
  const int rc = rk::platform::gpio_read_value(gpio, out);
  // Only -1 is logged as an open failure; other non-zero codes return -1 without a log line.
  if (rc == -1) RK_LOGE("Cannot open %s.\n", rk::platform::gpio_attr_path(gpio, "value").c_str());
  return rc == 0 ? 0 : -1;
}

int rk_get_pir_status(int* out) {
  if (out == nullptr) return -1;
  int v = 0;
  if (rk_gpio_get(RK_GPIO_PIR, &v) != 0) return -1;
  *out = v != 0 ? 1 : 0;
  return 0;
}

// The preset 1 stands for a released key, so a failed GPIO read reports "not held".
int rk_test_key_status_get() {
  int v = 1;
  rk_gpio_get(RK_GPIO_TEST_KEY, &v);
  RK_LOGI("[rk_test_key_status_get]regValue:%d\n", v);
  return v == 0 ? 1 : 0;
}

int rk_ADC_Battery_read(unsigned* out) { return read_adc(rk::board::kAdcBattery, rk::board::detail::battery_word(), out); }
int rk_ADC_LI_read(unsigned* out) { return read_adc(rk::board::kAdcPack, rk::board::detail::pack_word(), out); }
int rk_ADC_BatteryDC_read(unsigned* out) { return read_adc(rk::board::kAdcDc, rk::board::detail::dc_word(), out); }

// The locals start at 0, which a failed read leaves in place. Pack 0, battery 37 and dc 120 give
// internal 3.7 and external 12.0; pack 41 would give internal 4.1 whatever the battery reads.
int rk_get_bat_value(float* external, float* internal) {
  unsigned pack = 0, battery = 0, dc = 0;
  rk_ADC_LI_read(&pack);
  RK_LOGD("LiPolymer=%u\n", pack);
  rk::platform::clock().sleep_ms(1);
  rk_ADC_Battery_read(&battery);
  RK_LOGD("Bat=%u\n", battery);
  rk::platform::clock().sleep_ms(1);
  rk_ADC_BatteryDC_read(&dc);
  RK_LOGD("DC=%u\n", dc);
  if (external != nullptr) *external = static_cast<float>(dc) / 10.0f;
  if (internal != nullptr) *internal = static_cast<float>(pack != 0 ? pack : battery) / 10.0f;
  return 0;
}

unsigned char rk_get_battery_level() {
  auto v = rk::board::measurement_source()->read_int(rk::board::kBatteryLevel);
  // Keeps the low byte only: 100 stays 100, while 300 would become 44. A missing value skips the
  // store, so the previous level is returned.
  if (v) g_battery_level = *v & 0xff;
  return static_cast<unsigned char>(g_battery_level.load());
}

int rk_light_value_get() {
  auto v = rk::board::measurement_source()->read_int(rk::board::kLightValue);
  return v ? (*v & 0xffff) : 0;
}

void rk_close_pwm() {
  // The same three sysfs writes the shell would do, made in-process.
  struct Step {
    const char* file;
    const char* value;
  };
  // Order matters: the pwm0 files appear only once channel 0 is exported. The period is in
  // nanoseconds, so 33333 is about 30 kHz.
  static constexpr Step kSteps[] = {
      {"/sys/class/pwm/pwmchip0/export", "0"},
      {"/sys/class/pwm/pwmchip0/pwm0/period", "33333"},
      {"/sys/class/pwm/pwmchip0/pwm0/enable", "0"},
  };
  // A failed write only logs and the loop goes on. Exporting an already exported channel fails,
  // for example, and the disable must still be written then.
  for (const Step& s : kSteps) {
    RK_LOGI("echo %s > %s\n", s.value, s.file);
    if (rk::platform::write_text(s.file, s.value) != 0) RK_LOGW("write %s failed\n", s.file);
  }
  rk::board::measurement_source()->write_int(rk::board::kIrLedState, 0);
}

void rk_set_day_night_mode(int mode) { (void)mode; }

namespace {
// func and line come from the public getter, so the log names that caller rather than this helper.
// need includes the terminator, so the copy is a complete C string; a 5-byte buffer just fits
// "R2.4".
int copy_version(const char* func, int line, const char* text, size_t need, char* out, size_t out_size) {
  if (out == nullptr || out_size < need) {
    rk_log_printf(RK_LOG_ERROR, func, line, "input param is NULL!\n");
    return -1;
  }
  std::memcpy(out, text, need);
  return 0;
}
}  // namespace

int rk_get_sys_version(char* out, size_t out_size) {
  return copy_version(__func__, __LINE__, RK_SYS_VERSION, RK_SYS_VERSION_SIZE, out, out_size);
}

int rk_get_rokan_version(char* out, size_t out_size) {
  return copy_version(__func__, __LINE__, RK_FW_VERSION, RK_FW_VERSION_SIZE, out, out_size);
}

void rk_get_rokan_comp_version() {
  const auto t = rk::board::build_time();
  RK_LOGI("%d-%02d-%02d %02d:%02d:%02d\n", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

namespace rk::board {

// Reads fixed columns: "May  6 2024" has the month at 0, the day at 4 and the year at 7, giving
// 2024, 5, 6. Null or short input returns all zeros, and an unknown month name leaves month 0.
BuildTime parse_build_time(const char* date, const char* time) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  BuildTime t{};
  if (date == nullptr || time == nullptr || std::strlen(date) < 11 || std::strlen(time) < 8) return t;
  for (int i = 0; i < 12; ++i) {
    if (std::strncmp(date, kMonths[i], 3) == 0) t.month = i + 1;
  }
  // atoi skips the space that pads a one-digit day and stops at the next space or colon.
  t.day = std::atoi(date + 4);
  t.year = std::atoi(date + 7);
  t.hour = std::atoi(time);
  t.minute = std::atoi(time + 3);
  t.second = std::atoi(time + 6);
  return t;
}

// The macros expand when this source file is compiled, so the time moves only when this file is
// rebuilt.
BuildTime build_time() { return parse_build_time(__DATE__, __TIME__); }

}  // namespace rk::board
