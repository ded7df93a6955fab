/*
 * Decides whether an upload may go out, under which remote name and with what time limit. The
 * functions in the namespace are mostly pure rules over their arguments, and the rk_ functions
 * feed them from the parameter block, the statistics, the clock and the transfer environment. A
 * remote name starts as a prefix of IMEI, time and kind suffix, which upload_address joins to a
 * checked base and a record name. The daily limit relies on the stored date and on a flag that
 * lets the counter be refreshed once per run.
 */
#include "rk_send_policy.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "rk_log.h"
#include "rk_param.h"
#include "rk_send_list.h"
#include "rk_transfer_env.h"

namespace rk::transfer {
namespace {

bool alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Set by the first rk_send_pic_num_check; until reset_send_limit_day_check clears it, later calls
// do not compare the day again to refresh the counter.
bool g_day_checked = false;

}  // namespace

std::optional<std::string> remote_prefix(std::string_view imei, const rk::platform::CivilTime& t, int date_style, int kind) {
  // The IMEI becomes part of an address, so a character outside letters and digits refuses the
  // whole prefix.
  if (imei.size() > 15 || !std::all_of(imei.begin(), imei.end(), alnum)) return std::nullopt;
  char when[32];
  // For 7 March 2024, 09:05:03, style 2 gives 07032024090503, style 1 gives 03072024090503 and
  // other values give 20240307090503.
  if (date_style == 2) {
    std::snprintf(when, sizeof when, "%02d%02d%4d%02d%02d%02d", t.day, t.month, t.year, t.hour, t.minute, t.second);
  } else if (date_style == 1) {
    std::snprintf(when, sizeof when, "%02d%02d%4d%02d%02d%02d", t.month, t.day, t.year, t.hour, t.minute, t.second);
  } else {
    std::snprintf(when, sizeof when, "%4d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  }
  const char* suffix = "";
  switch (kind) {
    case kKindHdPicture:
    case kKindSubscribedVideo:
      suffix = "-HD";
      break;
    case kKindDailyReportPicture:
      suffix = "-DC";
      break;
    case kKindVideoPictureThumb:
    case kKindThumbVideo:
      suffix = "-TH";
      break;
    default:
      break;
  }
  return std::string(imei) + "-" + when + suffix;
}

bool valid_upload_base(std::string_view base) {
  // Ten characters is the minimum, leaving at least one between the scheme and the closing slash.
  // That slash is required because upload_address appends the prefix directly.
  if (base.size() > 200 || base.size() <= 9 || base.substr(0, 8) != "https://" || base.back() != '/') return false;
  return std::none_of(base.begin(), base.end(), [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would miss
    // the upper bound. Refusing ? and # keeps the appended name within the path.
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u >= 0x7f || c == '?' || c == '#';
  });
}

std::optional<std::string> upload_address(std::string_view base, std::string_view prefix, std::string_view file_name) {
  // The record name check allows no slash, so the file name cannot add a path level.
  if (!valid_upload_base(base) || !valid_record_name(file_name)) return std::nullopt;
  const bool prefix_ok = !prefix.empty() && std::all_of(prefix.begin(), prefix.end(), [](char c) { return alnum(c) || c == '-'; });
  if (!prefix_ok) return std::nullopt;
  return std::string(base) + std::string(prefix) + "-" + std::string(file_name);
}

int upload_timeout_for(int kind) {
  switch (kind) {
    case kKindSubscribedVideo:
    case kKindFullVideo:
      return 120;
    case kKindThumbVideo:
    case kKindHdPicture:
      return 90;
    default:
      return 60;
  }
}

int send_limit_decision(const SendLimitInput& in) {
  if (in.send_max_num == 0) return 0;
  // With a limit of 50, a count of 49 still passes and 50 needs one of the exceptions: wake-up
  // type 1, a picture request, a daily report with pictures, or a low-battery alarm not yet sent.
  const bool allowed = in.day_count < in.send_max_num || in.poweron_type == 1 || in.send_pic_request ||
                       (in.pic_upon_daily_report != 0 && in.poweron_type == 8) ||
                       (in.lower_level_power == 1 && in.low_power_alarm_sent == 0);
  if (allowed) return 0;
  // Over the limit, a card error still lets uploads through until its alarm is marked as sent.
  if (in.card_error != 0) return in.card_alarm_sent == 0 ? 0 : -1;
  return -1;
}

bool upload_switch_allows(int upload_switch, int kind) {
  // Bit 0 governs picture thumbnails and bit 1 the three video kinds listed; a switch of 2
  // therefore stops the thumbnails only. Other kinds ignore the switch.
  switch (kind) {
    case kKindPictureThumb:
      return (upload_switch & 0x1) != 0;
    case kKindVideoPictureThumb:
    case kKindThumbVideo:
    case kKindFullVideo:
      return (upload_switch & 0x2) != 0;
    default:
      return true;
  }
}

void reset_send_limit_day_check() { g_day_checked = false; }

}  // namespace rk::transfer

int rk_get_ftp_file_prefix(const void* param, char* name, size_t name_size, int kind) {
  const auto* p = static_cast<const RkCustomerParam*>(param);
  if (p == nullptr) p = rk_get_rokan_param();
  if (name == nullptr || name_size == 0) return 0xffff;
  const rk::platform::CivilTime now = rk::platform::clock().utc_now();
  // strnlen bounds the read to the field, which need not end in a NUL.
  const std::string_view imei(p->IMEI, strnlen(p->IMEI, sizeof p->IMEI));
  const auto prefix = rk::transfer::remote_prefix(imei, now, p->DateStyle, kind);
  // Equal sizes are refused too, since the NUL needs a byte: a 15-character IMEI, 14 time digits
  // and "-HD" make 33 characters and need a 34-byte buffer.
  if (!prefix || prefix->size() >= name_size) {
    RK_LOGE("ret:%d\n", -1);
    name[0] = '\0';
    return 0xffff;
  }
  std::memcpy(name, prefix->c_str(), prefix->size() + 1);
  RK_LOGI("prefixName:%s\n", name);
  return 0;
}

int rk_file_send_timeout_get(int kind) { return rk::transfer::upload_timeout_for(kind); }

int rk_send_pic_num_check() {
  using namespace rk::transfer;
  const RkCustomerParam* p = rk_get_rokan_param();
  RkStatistics* s = rk_get_rokan_statistics();
  RK_LOGI("UploadSwitch:%d\n", p->UploadSwitch);
  const rk::platform::CivilTime today = rk::platform::clock().utc_now();
  const bool same_day = s->Year == today.year && s->month == today.month && s->day == today.day;
  auto store_date = [&] {
    s->Year = static_cast<uint16_t>(today.year);
    s->month = static_cast<uint16_t>(today.month);
    s->day = static_cast<uint16_t>(today.day);
  };
  if (!g_day_checked) {
    g_day_checked = true;
    // The count restarts only when the stored date differs, so several runs on one day share one
    // limit.
    if (!same_day) {
      RK_LOGI("new day, refresh counter!\n");
      s->SendPicDayCnt = 0;
      store_date();
    }
  }
  RK_LOGI("SendMaxNum:%d, SendPicDayCnt:%d\n", p->SendMaxNum, s->SendPicDayCnt);
  if (p->SendMaxNum == 0) {
    store_date();
    return 0;
  }
  SendLimitInput in;
  in.send_max_num = p->SendMaxNum;
  in.day_count = s->SendPicDayCnt;
  in.poweron_type = call_env(env().poweron_type, "poweron_type", 0);
  in.send_pic_request = call_env(env().send_pic_request, "send_pic_request", false);
  in.pic_upon_daily_report = p->PicUponDailyReport;
  // A missing provider answers 0 here and for the card error, which opens no exception either.
  in.lower_level_power = call_env(env().lower_level_power, "lower_level_power", 0);
  // Unknown: counted as sent, so it never opens an exception to the limit.
  in.low_power_alarm_sent = call_env(env().low_power_alarm_sent, "low_power_alarm_sent", 1);
  in.card_error = call_env(env().card_error, "card_error", 0);
  in.card_alarm_sent = s->cardErrAlarmFlag;
  return send_limit_decision(in);
}

int rk_send_check() {
  using namespace rk::transfer;
  const RkCustomerParam* p = rk_get_rokan_param();
  // Signal is tested before the APN, so with both absent the caller sees RK_SEND_NO_SIGNAL; a
  // missing provider also counts as no signal.
  if (call_env(env().sim_signal, "sim_signal", 0) == 0) return RK_SEND_NO_SIGNAL;
  const std::string_view apn(p->ApnGPRS, strnlen(p->ApnGPRS, sizeof p->ApnGPRS));
  RK_LOGI("ApnGPRS:%.*s\n", static_cast<int>(apn.size()), apn.data());
  if (apn.empty()) return RK_SEND_NO_APN;
  return 0;
}
