/*
 * Translates the MCU's registers into values and commands, working through whatever RegisterPort
 * it is given. Readers treat a negative register value as a failed read and answer with zero,
 * nullopt or the negative value itself. Most setters pass through write_committed, which appends
 * the commit register, and send_logged, which flushes the file systems before the exchange; a few
 * setters write their registers one at a time instead. The functions at the end bind all this to
 * the process link, clamp int arguments to a byte where the register needs one and turn optionals
 * into return codes.
 */
#include "rk_mcu_ops.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "rk_clock.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_mcu_uart.h"

namespace rk::mcu {
namespace {

// For fields where a missing value is tolerable. Without the check, casting -1 would give 255, a
// plausible register value.
uint8_t or_zero(int value) { return value < 0 ? 0 : static_cast<uint8_t>(value); }

constexpr uint8_t kBit(unsigned n) { return static_cast<uint8_t>(1u << n); }

// Returns 0 when the new value was sent, and 1 when either the read or the write failed.
int read_modify_write(RegisterPort& port, uint8_t r, uint8_t set_bits, uint8_t clear_bits) {
  const int current = port.read_register(r);
  if (current < 0) {
    // Writing "-1 with a bit changed" would switch on every function of the register.
    RK_LOGE("read reg[%d] fail, not written\n", r);
    return 1;
  }
  // Clearing comes after setting, so a bit named in both masks ends up 0. With 0x21 in the
  // register, setting 0x80 sends 0xA1, and the other bits go back as they were read.
  const uint8_t value = static_cast<uint8_t>((static_cast<uint8_t>(current) | set_bits) & ~clear_bits);
  return write_committed(port, {{r, value}});
}

}  // namespace

// A register value of 0x83 gives mode 3 and key 2. After a failed read both stay 0, and that 0 is
// also what gets remembered as the mode, so callers cannot tell a failure from a real 0.
ModeKey mode_get(RegisterPort& port) {
  const int v = port.read_register(reg::kMode);
  ModeKey mk;
  if (v >= 0) {
    mk.mode = static_cast<uint8_t>(v & 0x0F);
    mk.key = static_cast<uint8_t>((v >> 6) & 0x03);
  }
  remember_mcu_mode(mk.mode);
  RK_LOGI("mode=%d\n", mk.mode);
  return mk;
}

// Only the major number decides success; a minor or sub-version that cannot be read counts as 0.
// Major 1 and minor 2 give ver 0x0102.
std::optional<McuVersion> version_get(RegisterPort& port) {
  const int major = port.read_register(reg::kVersionMajor);
  if (major < 0) {
    RK_LOGE("rk_mcu_ver_get fail\n");
    return std::nullopt;
  }
  const int minor = port.read_register(reg::kVersionMinor);
  const int sub = port.read_register(reg::kVersionSub);
  McuVersion v;
  v.ver = static_cast<uint16_t>(major << 8 | or_zero(minor));
  v.sub = or_zero(sub);
  RK_LOGI("rk_mcu_ver_get[%x]-[%x]\n", v.ver, v.sub);
  return v;
}

std::string version_text(int kind, int major, int minor, int sub) {
  const char* prefix = "unknow";
  switch (kind) {
    case 0: prefix = "QPPM"; break;
    case 1: prefix = "QPAM"; break;
    case 2: prefix = "QPM"; break;
    case 128: prefix = "BootLoader"; break;
    default: break;
  }
  // The longest case is "BootLoader" with three 11-character numbers and two dots: 45 characters
  // and the terminator, which fits.
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%d.%d.%d", prefix, major, minor, sub);
  return buf;
}

// Failed reads show up as 0 in the text, so an unreadable kind comes out with the prefix of kind
// 0.
std::string version_text(RegisterPort& port) {
  const int kind = or_zero(port.read_register(reg::kVersionKind));
  const int major = or_zero(port.read_register(reg::kVersionMajor));
  const int minor = or_zero(port.read_register(reg::kVersionMinor));
  const int sub = or_zero(port.read_register(reg::kVersionSub));
  std::string text = version_text(kind, major, minor, sub);
  RK_LOGI("McuVer:%s\n", text.c_str());
  return text;
}

// The year window also rejects the 1999 that rtc_get puts in for an unreadable year, and the upper
// limits reject its 0xFFFF marker in the other fields.
bool rtc_valid(const RkTime& t) {
  return t.year >= 2024 && t.year <= 2050 && t.month <= 12 && t.day < 32 && t.hour <= 23 && t.minute < 60 &&
         t.second < 60;
}

std::optional<RkTime> rtc_get(RegisterPort& port) {
  std::array<int, 6> v{};
  // A failure does not end the pass: all six registers are read, so a later pass replaces the
  // whole set and never mixes fields from two passes.
  auto read_all = [&] {
    bool all_ok = true;
    for (size_t i = 0; i < v.size(); ++i) {
      v[i] = port.read_register(static_cast<uint8_t>(reg::kYear + i));
      all_ok = all_ok && v[i] >= 0;
    }
    return all_ok;
  };
  // The result of the second pass is not tested here, because whatever it leaves in v is judged by
  // rtc_valid below. A second reading with 0 seconds is accepted as it is.
  if (!read_all() || v[5] == 0) read_all();
  // A failed read stays -1, which no field accepts (the year becomes 1999).
  auto field = [](int x) { return static_cast<uint16_t>(x < 0 ? 0xFFFF : x); };
  RkTime t;
  t.year = static_cast<uint16_t>(v[0] < 0 ? 1999 : v[0] + 2000);
  t.month = field(v[1]);
  t.day = field(v[2]);
  t.hour = field(v[3]);
  t.minute = field(v[4]);
  t.second = field(v[5]);
  RK_LOGI("%d/%02d/%02d %d:%d:%d\n", v[0] + 2000, v[1], v[2], v[3], v[4], v[5]);
  if (!rtc_valid(t)) return std::nullopt;
  return t;
}

// Adds no commit pair; callers that need one include it in the list. The flush runs on each call,
// so a repeated send flushes again.
int send_logged(RegisterPort& port, std::span<const RegValue> pairs) {
  for (const RegValue& p : pairs) RK_LOGD("W_addr[%d]=0x%02x\n", p.reg, p.value);
  // What the MCU is told may end in a power cut: the files must be on disk first.
  rk::platform::sync_all();
  return port.write_registers(pairs);
}

// The commit pair goes last because the MCU takes the registers written before it. The port's -1
// becomes 1 here, so callers should test for non-zero rather than for a negative result.
int write_committed(RegisterPort& port, std::span<const RegValue> pairs) {
  std::vector<RegValue> all(pairs.begin(), pairs.end());
  all.push_back({reg::kCommit, 1});
  if (send_logged(port, all) != 0) {
    RK_LOGE("FAIL write err\n");
    return 1;
  }
  return 0;
}

// The span points into the caller's braced list, which lives until the call returns; the vector
// above copies it before sending.
int write_committed(RegisterPort& port, std::initializer_list<RegValue> pairs) {
  return write_committed(port, std::span<const RegValue>(pairs.begin(), pairs.size()));
}

int watchdog_set(RegisterPort& port, uint8_t t) { return write_committed(port, {{reg::kWatchdogTime, t}}); }

int watchdog_enable(RegisterPort& port, bool on) {
  return write_committed(port, {{reg::kWatchdogControl, static_cast<uint8_t>(on ? 2 : 3)}});
}

// The flag keeps the status as given and is set before the write, so it stays set even if the
// write fails. Only a status of exactly 1 sends 8; anything else sends 0.
int upgrade_status_set(RegisterPort& port, int status) {
  rk_set_soft_upgrade_flag(status);
  return write_committed(port, {{reg::kStatusRequests, static_cast<uint8_t>(status == 1 ? 8 : 0)}});
}

// Bit 7 is changed on top of the value just read, so the analog PIR level and the wake bits
// sharing register 21 survive.
int module_power(RegisterPort& port, bool on) {
  return on ? read_modify_write(port, reg::kModuleControl, kBit(7), 0) : read_modify_write(port, reg::kModuleControl, 0, kBit(7));
}

// The register is written without reading it first, so v must carry the other bits that should
// stay set: v = 1 sends 0x11. pir_reset and reboot_all work the same way with bits 7 and 5.
int module_reset(RegisterPort& port, uint8_t v) {
  return write_committed(port, {{reg::kStatusRequests, static_cast<uint8_t>(v | kBit(4))}});
}

int pir_reset(RegisterPort& port, uint8_t v) {
  return write_committed(port, {{reg::kStatusRequests, static_cast<uint8_t>(v | kBit(7))}});
}

int reboot_all(RegisterPort& port, uint8_t v) {
  return write_committed(port, {{reg::kStatusRequests, static_cast<uint8_t>(v | kBit(5))}});
}

int turnoff_sync(RegisterPort& port) { return read_modify_write(port, reg::kFunctions, 0, kBit(4)); }

int gps_antenna_power_on(RegisterPort& port) { return write_committed(port, {{reg::kGpsAntenna, 1}, {reg::kGpsPower, 1}}); }

// Two separate writes instead of one exchange: if the flag write fails, the commit is not sent.
// Failure is -1 here, not the 1 of write_committed.
int pdp_flag_set(RegisterPort& port, uint8_t v) {
  RK_LOGI("add=%d--- data=%x\n", reg::kPdpFlag, v);
  if (port.write_register(reg::kPdpFlag, v) != 0) return -1;
  RK_LOGI("add=%d--- data=%x\n", reg::kCommit, 1);
  return port.write_register(reg::kCommit, 1);
}

int pdp_flag_get(RegisterPort& port) {
  const int v = port.read_register(reg::kPdpFlag);
  RK_LOGI("Read PDP Status:%d\n", v);
  return v;
}

int powerkey_time_set(RegisterPort& port, uint8_t v) {
  RK_LOGI("Reg_Data[%02d,0x%02x]\n", reg::kPowerKeyTime, v);
  if (port.write_register(reg::kPowerKeyTime, v) != 0) return -1;
  RK_LOGI("Reg_Data[%02d,0x%02x]\n", reg::kCommit, 1);
  return port.write_register(reg::kCommit, 1);
}

// The value is split over two registers: 3700 is 0x0E74, so 0x74 goes to the low one and 0x0E to
// the high one. Bits above the sixteenth are dropped. If the second write fails, the new low byte
// is already in place.
int battery_voltage_set(RegisterPort& port, int v) {
  const uint8_t low = static_cast<uint8_t>(v & 0xFF);
  const uint8_t high = static_cast<uint8_t>((v >> 8) & 0xFF);
  RK_LOGI("add[%d]---value:%x\n", reg::kBatteryLow, low);
  if (port.write_register(reg::kBatteryLow, low) != 0) return -1;
  RK_LOGI("add[%d]---value:%x\n", reg::kBatteryHigh, high);
  return port.write_register(reg::kBatteryHigh, high);
}

// Low 0x2C and high 0x01 give 300.
int luminance_get(RegisterPort& port) {
  const int low = or_zero(port.read_register(reg::kLightLow));
  const int high = or_zero(port.read_register(reg::kLightHigh));
  return high << 8 | low;
}

// The power-off type is set before the first request, and a pending parameter-sync type is kept.
// The result is 0 when either request got through and 1 when both failed.
int sys_reboot(RegisterPort& port) {
  RK_LOGI("Start\n");
  if (rk_get_poweroff_type() != RK_POWEROFF_SYNC_PARAM) rk_set_poweroff_type(RK_POWEROFF_REBOOT);
  int r = reboot_all(port, 0);
  rk::platform::clock().sleep_ms(3000);
  // The MCU may have missed the first request while busy; it is idempotent.
  r = reboot_all(port, 0) == 0 ? 0 : r;
  return r;
}

// Levels outside 0..9 are clamped first, which keeps the table index in range: 12 becomes 9 and
// gives sensitivity 7 with config 1, while -1 becomes 0 and gives 200 with config 0.
PirMapping pir_mapping(int level) {
  static constexpr std::array<uint8_t, 10> kDigit = {200, 38, 30, 24, 18, 16, 10, 9, 8, 7};
  PirMapping m;
  m.level = static_cast<uint8_t>(std::clamp(level, 0, 9));
  m.digit_sensitivity = kDigit[m.level];
  m.digit_config = m.level <= 5 ? 0 : 1;
  m.window = 0;
  return m;
}

// The scale is inverted: levels up to 3 give 2, 4 to 6 give 1 and higher ones give 0. The result
// fits the two low bits of register 21.
uint8_t analog_pir_level(int level) {
  if (level <= 3) return 2;
  if (level <= 6) return 1;
  return 0;
}

std::optional<int> read_device_tree_int(const char* board_file) {
  const auto text = rk::platform::read_text_file(board_file, 64);
  if (!text) {
    RK_LOGE("****Open %s error\n", board_file);
    return std::nullopt;
  }
  // Device-tree strings end in NUL; strtol stops there.
  const std::string s = *text;
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  // No digits at the start means no number, so empty text gives nullopt rather than 0. Trailing
  // text is ignored: "12abc" gives 12.
  if (end == s.c_str()) return std::nullopt;
  return static_cast<int>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

}  // namespace rk::mcu

using rk::mcu::link;

// Returns 0 even when the register could not be read; the outputs are then 0. Either pointer may
// be null.
int rk_mcu_mode_get(char* mode, char* key) {
  const auto mk = rk::mcu::mode_get(link());
  if (mode != nullptr) *mode = static_cast<char>(mk.mode);
  if (key != nullptr) *key = static_cast<char>(mk.key);
  return 0;
}

int rk_mcu_ver_get(uint16_t* ver, uint16_t* sub) {
  const auto v = rk::mcu::version_get(link());
  if (!v) return 1;
  if (ver != nullptr) *ver = v->ver;
  if (sub != nullptr) *sub = v->sub;
  return 0;
}

// The returned pointer refers to one static buffer that the next call overwrites, so copy the text
// before calling again. The registers are read before the lock is taken, so the lock covers just
// the copy.
const char* rk_mcu_ver_string_get() {
  static std::mutex m;
  static char text[48];
  const std::string s = rk::mcu::version_text(link());
  std::scoped_lock lock(m);
  std::snprintf(text, sizeof text, "%s", s.c_str());
  return text;
}

int rk_mcu_rtc_get(RkTime* t) {
  const auto got = rk::mcu::rtc_get(link());
  if (!got) return -1;
  if (t != nullptr) *t = *got;
  return 0;
}

namespace {
// Clamps instead of wrapping: 300 becomes 255, where a plain cast would send 44, and -5 becomes 0.
uint8_t byte_of(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }
}  // namespace

int rk_mcu_watchdog_set(int t) { return rk::mcu::watchdog_set(link(), byte_of(t)); }
int rk_mcu_wdg_on() { return rk::mcu::watchdog_enable(link(), true); }
int rk_mcu_wdg_off() { return rk::mcu::watchdog_enable(link(), false); }
int rk_mcu_upgradestatus_set(int s) { return rk::mcu::upgrade_status_set(link(), s); }
// Only 1 switches the module on; any other number, 2 included, switches it off.
int rk_mcu_module_poweron(int on) { return rk::mcu::module_power(link(), on == 1); }
int rk_mcu_module_reset(int v) { return rk::mcu::module_reset(link(), byte_of(v)); }
int rk_mcu_pir_reset(int v) { return rk::mcu::pir_reset(link(), byte_of(v)); }
int rk_mcu_rebootall(int v) { return rk::mcu::reboot_all(link(), byte_of(v)); }
int rk_mcu_turnoff_sync() { return rk::mcu::turnoff_sync(link()); }
int rk_mcu_poweron_gps_anna() { return rk::mcu::gps_antenna_power_on(link()); }

// Sends the pairs exactly as given, with no commit added, so the caller puts register 84 in the
// list when it is wanted. The casts keep register numbers and values above 127 intact where char
// is signed.
int rk_mcu_write_multi(const char* regs, const char* values, unsigned n) {
  if (regs == nullptr || values == nullptr || n == 0 || n > rk::mcu::kMaxPairs) return -1;
  std::vector<rk::mcu::RegValue> pairs;
  for (unsigned i = 0; i < n; ++i) pairs.push_back({static_cast<uint8_t>(regs[i]), static_cast<uint8_t>(values[i])});
  return rk::mcu::send_logged(link(), pairs);
}

int rk_pdp_flg_set(int v) { return rk::mcu::pdp_flag_set(link(), byte_of(v)); }
int rk_pdp_flg_get() { return rk::mcu::pdp_flag_get(link()); }
int rk_gprs_powerkey_time_set(int v) { return rk::mcu::powerkey_time_set(link(), byte_of(v)); }
// Passed on without byte_of, since the value spans two registers.
int rk_mcu_battery_voltage_set(int v) { return rk::mcu::battery_voltage_set(link(), v); }
int rk_sys_reboot() { return rk::mcu::sys_reboot(link()); }
int rk_mcu_luminance_get() { return rk::mcu::luminance_get(link()); }
int rk_mcu_analog_pir_sen_convert(int level) { return rk::mcu::analog_pir_level(level); }

namespace {

// A second caller while one read runs returns at once, as the boot-figure readers always did.
int read_boot_figure(std::atomic<bool>& busy, const char* file, int* out) {
  // The null check comes first, so a call with no output never takes the busy flag.
  if (out == nullptr || busy.exchange(true)) return -1;
  const auto v = rk::mcu::read_device_tree_int(file);
  // Released before the result is examined, so a failed read cannot leave the figure busy. On
  // failure *out keeps its old value.
  busy.store(false);
  if (!v) return -1;
  *out = *v;
  return 0;
}

// One flag per figure, so reading one does not turn away a reader of another.
std::atomic<bool> g_adc_busy{false}, g_battype_busy{false}, g_batvalue_busy{false}, g_batindex_busy{false};

}  // namespace

int get_amboot_camera_adc(int* out) { return read_boot_figure(g_adc_busy, "/proc/device-tree/qp_camera_adc", out); }
int get_amboot_camera_battype(int* out) {
  return read_boot_figure(g_battype_busy, "/proc/device-tree/qp_camera_bat_type", out);
}
int get_amboot_camera_batvalue(int* out) {
  return read_boot_figure(g_batvalue_busy, "/proc/device-tree/qp_camera_bat_value", out);
}
int get_amboot_camera_batindex(int* out) {
  return read_boot_figure(g_batindex_busy, "/proc/device-tree/qp_camera_bat_index", out);
}
