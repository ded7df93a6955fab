/*
 * Translates between the fixed-size fields of the camera's parameter block and the strings and
 * integers the modem dialogues work with. Loading copies the fields one way; writing back goes
 * through two small helpers that touch a field only when its content differs, and their results
 * add up to the answer whether a save is needed. Settings the modem only reads, such as the send
 * mode, are loaded but not written back.
 */
#include "rk_modem_param_bridge.h"

#include <cstring>
#include <string_view>

namespace rk::modem {
namespace {

template <size_t N>
std::string text_of(const char (&field)[N]) {
  // The length is bounded by the field, so a field filled to its last byte without a terminator is
  // still read correctly.
  return std::string(field, strnlen(field, N));
}

template <size_t N>
bool put_text(char (&field)[N], std::string_view value) {
  // The zero-filled copy gives every value one byte pattern, so the comparison covers the whole
  // field and old bytes behind a shorter text are cleared. With N = 4, "abcdef" is stored as "abc"
  // plus the terminator.
  char fresh[N] = {};
  std::memcpy(fresh, value.data(), std::min(value.size(), N - 1));
  if (std::memcmp(fresh, field, N) == 0) return false;
  std::memcpy(field, fresh, N);
  return true;
}

bool put_byte(uint8_t& field, int value) {
  // Compared after narrowing to the field's width, so a value above 255 does not report a change
  // on every call.
  const auto v = static_cast<uint8_t>(value);
  if (field == v) return false;
  field = v;
  return true;
}

}  // namespace

void settings_from_block(const RkCustomerParam& b, ModemParams& p) {
  p.remote_control = b.RemoteControl;
  p.send_mode = b.SendMode;
}

bool clear_position_in_block(RkCustomerParam& b) {
  if (b.Latitude[0] == '\0' && b.Longitude[0] == '\0') return false;
  std::memset(b.Latitude, 0, sizeof b.Latitude);
  std::memset(b.Longitude, 0, sizeof b.Longitude);
  return true;
}

void params_from_block(const RkCustomerParam& b, ModemParams& p) {
  p.imei = text_of(b.IMEI);
  p.module_version = text_of(b.ModuleVersion);
  p.module_subversion = text_of(b.ModuleSubversion);
  p.iccid = text_of(b.ICCID);
  p.operator_code = text_of(b.OperatorCode);
  p.apn = text_of(b.ApnGPRS);
  p.apn_user = text_of(b.ApnUsername);
  p.apn_password = text_of(b.ApnPassword);
  p.qlog_switch = b.QLogSwitch != 0;
  p.at_trace = b.DebugMode != 0;
  p.verizon_priority = b.VerizonPriority;
  settings_from_block(b, p);
  p.time_zone = b.TimeZone;
  p.sim_ota_count = b.SimOtaCount;
  p.rplmn_cleaned = b.SimRplmnCleanCount != 0;
  p.daily_report_hour = b.DailyReportTime1.Hour;
  p.daily_report_minute = b.DailyReportTime1.Min;
  p.daily_report_work_hour = b.DailyReportTime2.Hour;
  p.daily_report_work_minute = b.DailyReportTime2.Min;
}

bool params_to_block(const ModemParams& p, RkCustomerParam& b) {
  bool changed = false;
  // The |= operator evaluates its right side every time; a short-circuiting || would skip the
  // remaining fields after the first change.
  changed |= put_text(b.IMEI, p.imei);
  changed |= put_text(b.ModuleVersion, p.module_version);
  changed |= put_text(b.ModuleSubversion, p.module_subversion);
  changed |= put_text(b.ICCID, p.iccid);
  changed |= put_text(b.OperatorCode, p.operator_code);
  changed |= put_text(b.ApnGPRS, p.apn);
  changed |= put_text(b.ApnUsername, p.apn_user);
  changed |= put_text(b.ApnPassword, p.apn_password);
  changed |= put_byte(b.SimOtaCount, p.sim_ota_count);
  changed |= put_byte(b.SimRplmnCleanCount, p.rplmn_cleaned ? 1 : 0);
  // -1 marks a time that was never set; as a byte it would be stored as 255. The hour stands for
  // all four values because they are calculated together.
  if (p.daily_report_hour >= 0) {
    changed |= put_byte(b.DailyReportTime1.Hour, p.daily_report_hour);
    changed |= put_byte(b.DailyReportTime1.Min, p.daily_report_minute);
    changed |= put_byte(b.DailyReportTime2.Hour, p.daily_report_work_hour);
    changed |= put_byte(b.DailyReportTime2.Min, p.daily_report_work_minute);
  }
  // The position is not the modem's: it is cleared in the block itself (clear_position),
  // so a write-back never brings an old one back.
  return changed;
}

}  // namespace rk::modem
