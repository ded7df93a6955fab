// The camera-table accessors: cloud value <-> parameter block. Each setting's conversion
// is a small table of (cloud, parameter) pairs with a fallback, so the two directions
// read side by side; the settings with side effects are written out below them.
#include <sys/statvfs.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include <cmath>

#include "rk_board.h"
#include "rk_board_root.h"
#include "rk_cloud_internal.h"
#include "rk_cloud_text.h"
#include "rk_ipc.h"
#include "rk_log.h"
#include "rk_param.h"
#include "rk_request_flags.h"

namespace {

// One entry of a conversion table. A setter lists cloud values as from and stored values as to;
// the matching getter lists them the other way round, so both tables must be changed together.
struct Pair {
  int from;
  int to;
};

// The first pair whose from matches wins, and a value found in no pair becomes other. Most
// settings below keep one valid choice out of the table and let the fallback stand for it, so an
// unknown value is stored as that default instead of being refused.
int convert(int value, std::initializer_list<Pair> pairs, int other) {
  for (const Pair& p : pairs) {
    if (p.from == value) return p.to;
  }
  return other;
}

// The accessors share this one block and take no lock here. They use the pointer without checking
// it, so the block must exist before the first accessor runs.
RkCustomerParam* param() { return rk_get_rokan_param(); }

// Fills a string getter's buffer; -1 when there is none.
__attribute__((format(printf, 3, 4))) int put_text(char* out, size_t size, const char* format, ...) {
  // A zero size is refused together with a null buffer, because vsnprintf could not even place a
  // terminator there.
  if (out == nullptr || size == 0) return -1;
  va_list ap;
  va_start(ap, format);
  const int n = vsnprintf(out, size, format, ap);
  va_end(ap);
  // vsnprintf returns the length the full text would need, so a text cut to fit the buffer still
  // counts as success; only a formatting error gives -1.
  return n < 0 ? -1 : 0;
}

// Raw byte settings accept what a byte holds; anything else would be stored wrapped.
bool fits_byte(int v) { return v >= 0 && v <= 255; }

// An unset hook reads as -1. Calling an empty std::function would throw, hence the test first.
int hook_value(const std::function<int()>& f) { return f ? f() : -1; }

// The recorder's readings in tenths of a volt, unless the wiring supplies its own.
struct Supply {
  int internal_tenths;
  int external_tenths;
};
// Both floats start at zero, so a reading left unwritten comes out as 0 tenths, which the internal
// percentage getter takes as nothing to measure. The store takes external before internal, the
// reverse of the order in Supply. Rounding goes to the nearest tenth: 6.27 V becomes 63.
Supply supply_from_store() {
  float external = 0.0F;
  float internal = 0.0F;
  rk_get_bat_value(&external, &internal);
  return Supply{static_cast<int>(std::lround(internal * 10.0F)), static_cast<int>(std::lround(external * 10.0F))};
}
// The hook replaces the store completely: when it is set, rk_get_bat_value is not called at all.
// It runs on a copy of the hooks, after their lock has been released.
int internal_tenths() {
  const auto h = rk::cloud::detail::hooks();
  return h.battery_internal_tenths ? h.battery_internal_tenths() : supply_from_store().internal_tenths;
}
int external_tenths() {
  const auto h = rk::cloud::detail::hooks();
  return h.battery_external_tenths ? h.battery_external_tenths() : supply_from_store().external_tenths;
}

// Free and total space of the card in MiB.
struct CardSpace {
  int64_t total_mib = 0;
  int64_t free_mib = 0;
};
// Gives zeros for both sizes when the hook reports no card or statvfs fails, so callers see 0 MiB
// used and 0 MiB free rather than an error.
CardSpace card_space() {
  const auto h = rk::cloud::detail::hooks();
  // This has to come before statvfs: with nothing mounted, the call would describe the file system
  // that holds the empty mount directory. Without the hook the card is taken to be there.
  if (h.card_present && !h.card_present()) return {};
  struct statvfs st {};
  const std::string path = rk::platform::board_path(rk::param::kMqttCardRoot);
  if (statvfs(path.c_str(), &st) != 0) return {};
  // Block counts are in units of f_frsize; f_bsize only steps in where the file system reports no
  // fragment size.
  const uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  constexpr uint64_t kMiB = 1024 * 1024;
  // The counts are widened to 64 bits before multiplying, as a large card overflows 32 bits in
  // bytes. With 4096-byte units, 262144 blocks give 1024 MiB. f_bavail leaves out blocks reserved
  // for the superuser, so those count as used in the usage figure.
  return CardSpace{static_cast<int64_t>(static_cast<uint64_t>(st.f_blocks) * unit / kMiB),
                   static_cast<int64_t>(static_cast<uint64_t>(st.f_bavail) * unit / kMiB)};
}

// Only the upper end needs a limit: the sizes passed in are not negative, since the available
// blocks are part of the total.
int clamp_int(int64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int>(v); }

// The caller must read the old SendMode before overwriting it and pass the result here. The flag
// is raised only on leaving batch mode, not when batch mode was already off.
void raise_batch_send_if(bool was_batch) {
  if (!was_batch) return;
  RK_LOGI("need batch send\n");
  rk_need_batch_send_set_flag(1);
}

void set_time(RkParamTime& t, const rk::cloud::ClockText& c) {
  t.Hour = static_cast<uint8_t>(c.hour);
  t.Min = static_cast<uint8_t>(c.minute);
  t.Sec = static_cast<uint8_t>(c.second);
}

// "delay_time" and "pir_interval": "OFF" or HH:MM:SS with a shortest interval.
int set_interval(const char* v, uint8_t& sw, RkParamTime& t, int shortest) {
  // Null and malformed text return before anything is written, so the previous interval stays in
  // force.
  if (v == nullptr) return -1;
  if (strcmp(v, "OFF") == 0) {
    sw = 0;
    set_time(t, {});
    return 0;
  }
  auto c = rk::cloud::parse_hms(v);
  if (!c) {
    // The two settings log their format error with slightly different texts.
    if (shortest == 10) RK_LOGE("Error Format line:%d\n", __LINE__);
    else RK_LOGE("Error Format line:%d \n", __LINE__);
    return -1;
  }
  // Less than five seconds in total is replaced by the caller's shortest value: 00:00:03 is stored
  // as 10 seconds for the delay time and as 5 seconds for the PIR interval. 00:01:03 is kept,
  // because the minute is not zero.
  if (c->hour == 0 && c->minute == 0 && c->second < 5) c->second = shortest;
  sw = 1;
  set_time(t, *c);
  return 0;
}

// The switch decides, not the time: with sw at 0 the text is OFF whatever t holds. Otherwise each
// part is padded to two digits, as in 00:01:05, which set_interval can be given back.
int get_interval(char* out, size_t size, uint8_t sw, const RkParamTime& t) {
  if (sw != 0) return put_text(out, size, "%.2d:%.2d:%.2d", t.Hour, t.Min, t.Sec);
  return put_text(out, size, "OFF");
}

// The switch and both ends change together or not at all, because the text is parsed in full
// before the first write. The order of start and stop is not compared here.
int set_work_timer(const char* v, uint8_t& sw, RkParamTime& start, RkParamTime& stop) {
  if (v == nullptr) return -1;
  if (strcmp(v, "OFF") == 0) {
    sw = 0;
    set_time(start, {});
    set_time(stop, {});
    return 0;
  }
  auto span = rk::cloud::parse_span(v);
  if (!span) {
    RK_LOGE("Error Format line:%d \n", __LINE__);
    return -1;
  }
  sw = 1;
  set_time(start, span->start);
  set_time(stop, span->stop);
  return 0;
}

// Prints hours and minutes only, for example 08:00-17:30; seconds held in the block do not show.
int get_work_timer(char* out, size_t size, uint8_t sw, const RkParamTime& start, const RkParamTime& stop) {
  if (sw != 0) return put_text(out, size, "%.2d:%.2d-%.2d:%.2d", start.Hour, start.Min, stop.Hour, stop.Min);
  return put_text(out, size, "OFF");
}

}  // namespace

// ---- capture settings ----

int rokan_camera_set_upload_mode(int v) {
  // Cloud 2 and 3 are stored as 1 and 2, and everything else as 0, which the getter reports as
  // cloud 1. An unsupported 7 is therefore accepted with result 0 and reads back as 1.
  param()->CamMode = static_cast<uint8_t>(convert(v, {{2, 1}, {3, 2}}, 0));
  return 0;
}
int rokan_camera_get_upload_mode() { return convert(param()->CamMode, {{1, 2}, {2, 3}}, 1); }

int rokan_camera_set_upload_pic_size(int v) {
  // The stored numbers do not follow the cloud order: cloud 1, 2 and 3 become 5, 2 and 4. The 5
  // appears only as the fallback here, and the getter turns it back into 1 through its own
  // fallback.
  param()->ImgSize = static_cast<uint8_t>(convert(v, {{2, 2}, {3, 4}}, 5));
  return 0;
}
int rokan_camera_get_upload_pic_size() { return convert(param()->ImgSize, {{2, 2}, {4, 3}}, 1); }

int rokan_camera_set_upload_video_size(int v) {
  // The scale is reversed in the block: cloud 1, 2 and 3 are stored as 2, 1 and 0.
  param()->VideoSize = static_cast<uint8_t>(convert(v, {{2, 1}, {3, 0}}, 2));
  return 0;
}
int rokan_camera_get_upload_video_size() { return convert(param()->VideoSize, {{0, 3}, {1, 2}}, 1); }

int rokan_camera_set_upload_video_length(int v) {
  // Cloud choices 1, 2 and 3 are stored as 5, 10 and 15. Any other stored length, such as 7, reads
  // back as choice 1.
  param()->VideoLenth = static_cast<uint8_t>(convert(v, {{2, 10}, {3, 15}}, 5));
  return 0;
}
int rokan_camera_get_upload_video_length() { return convert(param()->VideoLenth, {{10, 2}, {15, 3}}, 1); }

int rokan_camera_set_video_fps(int v) {
  param()->VideoFps = static_cast<uint8_t>(convert(v, {{1, 0}}, 1));
  return 0;
}
int rokan_camera_get_video_fps() { return convert(param()->VideoFps, {{0, 1}}, 2); }

int rokan_camera_set_multi_shot(int v) {
  param()->Multishot = static_cast<uint8_t>(v >= 1 && v <= 3 ? v : 1);
  return 0;
}
int rokan_camera_get_multi_shot() {
  // The range is checked again on reading, so a 0 or a 4 that reached the block by another route
  // is still reported as 1.
  const int v = param()->Multishot;
  return v >= 1 && v <= 3 ? v : 1;
}

// The requested value is ignored and the interval fixed at 1, which the getter returns without
// looking at the block.
int rokan_camera_set_burst_interval(int /*v*/) {
  param()->MultishotInterval = 1;
  return 0;
}
int rokan_camera_get_burst_interval() { return 1; }

// Whatever is asked for, the block gets 2 and the caller gets -1; the getter answers 1
// independently of the block.
int rokan_camera_set_night_vision_mode(int /*v*/) {
  param()->NightMode = 2;
  return -1;
}
int rokan_camera_get_night_vision_mode() { return 1; }

int rokan_camera_set_flash_distance_mode(int v) {
  param()->FlashLed = static_cast<uint8_t>(convert(v, {{1, 1}}, 0));
  return 0;
}
int rokan_camera_get_flash_distance_mode() { return convert(param()->FlashLed, {{1, 1}}, 2); }

int rokan_camera_set_stamp_switch_enable(int v) {
  // Other values are dropped without an error: the old setting stays and the result is still 0.
  if (v == 0 || v == 1) param()->StampSwitch = static_cast<uint8_t>(v);
  return 0;
}
int rokan_camera_get_stamp_switch_enable() { return param()->StampSwitch != 0 ? 1 : 0; }

int rokan_camera_set_battery_type(int v) {
  param()->BatteryType = static_cast<uint8_t>(convert(v, {{1, 1}}, 0));
  return 0;
}
int rokan_camera_get_battery_type() { return convert(param()->BatteryType, {{1, 1}}, 0); }

int rokan_camera_set_sdcard_cycle_enable(int v) {
  if (v != 0 && v != 1) return 0;
  param()->SdLoop = static_cast<uint8_t>(v);
  // The recorder overwrites old files by itself: tell it at once, not at the next start.
  const auto h = rk::cloud::detail::hooks();
  const auto byte = static_cast<uint8_t>(v);
  // The hook takes the place of the IPC message, so only one of the two is used. A message that
  // cannot be sent is only logged, because the block already holds the new value and the setting
  // counts as accepted.
  if (h.recorder_sd_loop) {
    h.recorder_sd_loop(byte);
  } else if (rk_ipc_isend_cardv(RK_IPC_MSG_SD_LOOP, &byte, 1) != 0) {
    RK_LOGW("sd loop not sent to the recorder\n");
  }
  return 0;
}
int rokan_camera_get_sdcard_cycle_enable() { return param()->SdLoop; }

int rokan_camera_set_ac_frequency(int v) {
  if (!fits_byte(v)) return -1;
  param()->LightFreq = static_cast<uint8_t>(v);
  return 0;
}
int rokan_camera_get_ac_frequency() { return param()->LightFreq; }

int rokan_camera_set_motion_sensitivity(int v) {
  // An out-of-range value is logged and replaced by the middle value 5, and the call still
  // succeeds: 12 is stored as 5.
  if (v < 1 || v > 9) {
    RK_LOGE("rokan_camera_set_motion_sensitivity val = %d, error!\n", v);
    v = 5;
  }
  param()->PirSensitivity = static_cast<uint8_t>(v);
  return 0;
}
int rokan_camera_get_motion_sensitivity() { return param()->PirSensitivity; }

int rokan_camera_set_pirDetection_enable(int v) {
  // The stored switch is the inverse of the cloud value: cloud 1 is stored as 0, anything else as
  // 1. The getter inverts it back.
  param()->PirSwitch = static_cast<uint8_t>(convert(v, {{1, 0}}, 1));
  return 0;
}
int rokan_camera_get_pirDetection_enable() { return convert(param()->PirSwitch, {{0, 1}}, 0); }

int rokan_camera_set_language(int /*v*/) { return -1; }
int rokan_camera_get_language() { return 1; }

// ---- upload settings ----

int rokan_camera_set_trans_pic(int v) {
  // Pictures use bit 0 of UploadSwitch and videos use bit 1, so each setter may change only its
  // own bit. Switching pictures off in 0x03 leaves 0x02, with video upload still on.
  RkCustomerParam* p = param();
  if (v == 0) {
    p->UploadSwitch &= static_cast<uint8_t>(~0x01u);
  } else if (v == 1) {
    p->UploadSwitch |= 0x01u;
  } else {
    RK_LOGE("Error Parameter line:%d \n", __LINE__);
    return -1;
  }
  return 0;
}
int rokan_camera_get_trans_pic() { return param()->UploadSwitch & 0x01u; }

int rokan_camera_set_trans_video(int v) {
  // The cloud value is spread over two fields: bit 1 of UploadSwitch says whether videos go out at
  // all, and VideoOptions says which kind. Zero clears the bit and also puts VideoOptions back to
  // 2, so no earlier 1 remains behind the cleared bit.
  RkCustomerParam* p = param();
  if (v == 0) {
    p->VideoOptions = 2;
    p->UploadSwitch &= static_cast<uint8_t>(~0x02u);
  } else if (v == 1 || v == 2) {
    p->VideoOptions = static_cast<uint8_t>(v);
    p->UploadSwitch |= 0x02u;
  } else {
    RK_LOGE("Error Parameter line:%d \n", __LINE__);
    return -1;
  }
  return 0;
}
int rokan_camera_get_trans_video() {
  const RkCustomerParam* p = param();
  // The bit has to be tested first, because VideoOptions holds a nonzero value even while video
  // upload is off.
  if ((p->UploadSwitch & 0x02u) == 0) return 0;
  return p->VideoOptions == 1 ? 1 : 2;
}

int rokan_camera_set_multi_shot_load(int v) {
  if (!fits_byte(v)) return -1;
  param()->SendMultishot = static_cast<uint8_t>(v);
  return 0;
}
int rokan_camera_get_multi_shot_load() { return param()->SendMultishot; }

int rokan_camera_set_verizon_priority(int v) {
  if (!fits_byte(v)) return -1;
  param()->VerizonPriority = static_cast<uint8_t>(v);
  return 0;
}
int rokan_camera_get_verizon_priority() { return param()->VerizonPriority; }

int rokan_camera_set_attribute_max_num(int v) {
  // A value outside 0 to 99 does not leave the old limit in place but stores 0; 150 becomes 0.
  if (v < 0 || v > 99) {
    RK_LOGE("Error Parameter line:%d \n", __LINE__);
    v = 0;
  }
  param()->SendMaxNum = static_cast<uint8_t>(v);
  return -1;  // the cloud protocol defines this setter's result as -1 in every case
}
int rokan_camera_get_attribute_max_num() { return param()->SendMaxNum; }

// Batch sending (SendMode) and staying reachable over MQTT (RemoteControl) exclude each other.
int rokan_camera_set_sending_frequency(int v) {
  RkCustomerParam* p = param();
  // Taken before SendMode changes, since both branches act on the transition and not on the new
  // value alone.
  const bool was_batch = p->SendMode != 0;
  if (v == 1 || v == 2) {
    p->SendMode = static_cast<uint8_t>(v);
    p->RemoteControl = 0;
    // The batch time is refreshed only on entering batch mode; going from 1 to 2 skips the hook.
    if (!was_batch) {
      const auto h = rk::cloud::detail::hooks();
      if (h.update_batch_time) h.update_batch_time(1);
    }
  } else {
    if (v != 0) RK_LOGE("Error Parameter line:%d\n", __LINE__);
    p->SendMode = 0;
    raise_batch_send_if(was_batch);
  }
  RK_LOGI("sending_frequency = %d, rkParam->SendMode = %d rkParam->RemoteControl = %d\n", v, p->SendMode,
          p->RemoteControl);
  return 0;
}
int rokan_camera_get_sending_frequency() { return param()->SendMode; }

int rokan_camera_set_settings_check_frequency(int v) {
  RkCustomerParam* p = param();
  RK_LOGI("settings_check_frequency = %d, rkParam->RemoteControl = %d\n", v, p->RemoteControl);
  // The comparison with RemoteControl must stay ahead of the assignments below, otherwise the old
  // value is lost and no change could be seen. Power-on types 1 and 10 skip the reset request,
  // while an unknown type (-1) does not.
  const int type = rk::cloud::detail::power_on_type();
  // The module's own MQTT path is set up for the old value: have it reconfigured.
  if (type != 1 && type != 10 && v != p->RemoteControl) rk_set_net_4g_mqtt_mod_need_reset_flag(1);
  // Turning remote control on ends batch mode, the counterpart of set_sending_frequency clearing
  // RemoteControl. Turning it off leaves SendMode as it is.
  if (v == 1) {
    const bool was_batch = p->SendMode != 0;
    p->RemoteControl = 1;
    p->SendMode = 0;
    raise_batch_send_if(was_batch);
  } else {
    if (v != 0) RK_LOGE("Error Parameter line:%d\n", __LINE__);
    p->RemoteControl = 0;
  }
  RK_LOGI("settings_check_frequency = %d, rkParam->SendMode = %d rkParam->RemoteControl = %d\n", v, p->SendMode,
          p->RemoteControl);
  return 0;
}
int rokan_camera_get_settings_check_frequency() { return param()->RemoteControl; }

// ---- texts ----

int rokan_camera_get_delay_time(char* out, size_t size) {
  return get_interval(out, size, param()->PirDelaySwitch, param()->PirDelayTime);
}
int rokan_camera_set_delay_time(const char* v) {
  return set_interval(v, param()->PirDelaySwitch, param()->PirDelayTime, 10);
}

int rokan_camera_set_pir_interval(const char* v) {
  // The result is dropped on purpose: valid text does change the block even though the caller
  // receives -1, so that -1 cannot be used to detect a bad format.
  set_interval(v, param()->TimelapseSwitch, param()->TimelapseTime, 5);
  return -1;  // the cloud protocol defines this setter's result as -1 in every case
}
int rokan_camera_get_pir_interval(char* out, size_t size) {
  return get_interval(out, size, param()->TimelapseSwitch, param()->TimelapseTime);
}

int rokan_camera_get_work_timer_1(char* out, size_t size) {
  const RkCustomerParam* p = param();
  return get_work_timer(out, size, p->WorkTime1Switch, p->WorkTime1Start, p->WorkTime1Stop);
}
int rokan_camera_set_work_timer_1(const char* v) {
  RkCustomerParam* p = param();
  return set_work_timer(v, p->WorkTime1Switch, p->WorkTime1Start, p->WorkTime1Stop);
}
int rokan_camera_get_work_timer_2(char* out, size_t size) {
  const RkCustomerParam* p = param();
  return get_work_timer(out, size, p->WorkTime2Switch, p->WorkTime2Start, p->WorkTime2Stop);
}
int rokan_camera_set_work_timer_2(const char* v) {
  RkCustomerParam* p = param();
  return set_work_timer(v, p->WorkTime2Switch, p->WorkTime2Start, p->WorkTime2Stop);
}

// "date_time" carries the camera's time-zone offset.
int rokan_camera_get_date_time(char* out, size_t size) {
  const RkCustomerParam* p = param();
  // The offset counts only once TimeZoneSign is 1, which the setter writes; until then +00:00 is
  // reported. The sign is printed from the hours: 8 and 0 give +08:00, -5 and 30 give -05:30.
  if (p->TimeZoneSign == 1) return put_text(out, size, "%+03d:%02d", p->TimeZoneH, p->TimeZoneM);
  return put_text(out, size, "+00:00");
}
int rokan_camera_set_date_time(const char* v) {
  // Null takes the same error path as malformed text, and the block is not touched before the
  // parse has succeeded.
  auto zone = v != nullptr ? rk::cloud::parse_zone(v) : std::nullopt;
  if (!zone) {
    RK_LOGE("Error Format line:%d\n", __LINE__);
    return -1;
  }
  RkCustomerParam* p = param();
  p->TimeZoneSign = 1;
  p->TimeZoneH = static_cast<int8_t>(zone->hours);
  p->TimeZoneM = static_cast<uint8_t>(zone->minutes);
  RK_LOGI("TimeZoneSign :%d TimeZoneH:%+03d TimeZoneM:%02d \n", p->TimeZoneSign, p->TimeZoneH, p->TimeZoneM);
  return 0;
}

int rokan_camera_get_camera_name(char* out, size_t size) {
  const RkCustomerParam* p = param();
  if (p->CamName == 0) return put_text(out, size, "OFF");
  // One byte longer than the field and zeroed, so the copy is terminated even when the name fills
  // the whole field.
  char name[sizeof p->CameraNameStr + 1] = {};
  memcpy(name, p->CameraNameStr, sizeof p->CameraNameStr);  // the field may lack a terminator
  return put_text(out, size, "%s", name);
}
int rokan_camera_set_camera_name(const char* v) {
  if (v == nullptr) return -1;
  RkCustomerParam* p = param();
  // Clearing the whole field first keeps the tail of a longer old name from showing behind a
  // shorter new one. Empty text and OFF stop after this, so OFF cannot be used as a name.
  memset(p->CameraNameStr, 0, sizeof p->CameraNameStr);
  if (v[0] == '\0' || strcmp(v, "OFF") == 0) {
    p->CamName = 0;
    return 0;
  }
  p->CamName = 1;
  // The limit leaves the last byte of the field zero. v[n] is the first byte left out; while it is
  // a continuation byte (10xxxxxx) the cut moves back. With room for 3 bytes, the bytes 61 62 C3
  // A9 start at n = 3, step back over A9 to n = 2 and keep just 61 62. A name that fits stops at
  // its terminator.
  size_t n = strnlen(v, sizeof p->CameraNameStr - 1);
  // Cut before a character rather than through it, so the name reads back as valid UTF-8.
  while (n > 0 && (static_cast<unsigned char>(v[n]) & 0xC0u) == 0x80u) --n;
  memcpy(p->CameraNameStr, v, n);
  return 0;
}

int rokan_camera_get_starting_time(char* out, size_t size) {
  const RkCustomerParam* p = param();
  return put_text(out, size, "%.2d:%.2d", p->BatchTimeHour[0], p->BatchTimeMinute[0]);
}
// Slot 1 keeps the time as given and slot 0 the time shifted by the mode, which is what the getter
// prints. The mode must therefore be set before the starting time.
int rokan_camera_set_starting_time(const char* v) {
  RkCustomerParam* p = param();
  if (p->SendMode == 0) return 0;  // meaningful only while batch sending
  auto t = v != nullptr ? rk::cloud::parse_hm(v) : std::nullopt;
  if (!t) {
    RK_LOGE("Error Parameter line:%d \n", __LINE__);
    return -1;
  }
  p->BatchTimeHour[1] = static_cast<uint8_t>(t->hour);
  p->BatchTimeMinute[1] = static_cast<uint8_t>(t->minute);
  p->BatchTimeMinute[0] = static_cast<uint8_t>(t->minute);
  // The shift is 1, 4 or 6 hours for modes 1, 2 and 3, wrapping at midnight: 22:30 in mode 2 gives
  // (22 + 4) % 24 = 2, so slot 0 holds 02:30. For any other mode the hour in slot 0 is left alone.
  const int shift = convert(p->SendMode, {{1, 1}, {2, 4}, {3, 6}}, -1);
  if (shift >= 0) p->BatchTimeHour[0] = static_cast<uint8_t>((t->hour + shift) % 24);
  return 0;
}

int rokan_camera_get_time_zone(char* out, size_t size) { return put_text(out, size, "OFF"); }
int rokan_camera_set_time_zone(const char* /*v*/) { return -1; }

int rokan_camera_set_gps_on(int /*v*/) { return -1; }
int rokan_camera_get_gps_on() { return -1; }

// ---- device state ----

int rokan_camera_get_signal_percent() { return hook_value(rk::cloud::detail::hooks().signal_percent); }
int rokan_camera_get_battery_internal_voltage() { return internal_tenths(); }
int rokan_camera_get_battery_internal_percent() {
  // A voltage of exactly 0 short-circuits the percentage hook; a hook reading of -1 does not and
  // still asks for the percentage.
  if (internal_tenths() == 0) return 0;  // nothing to measure: no percentage either
  return hook_value(rk::cloud::detail::hooks().battery_percent);
}
int rokan_camera_get_battery_external_voltage() { return external_tenths(); }
int rokan_camera_get_sd_external_usage() {
  // Both figures come from one statvfs call, so a file written in between cannot skew the
  // difference.
  const CardSpace s = card_space();
  return clamp_int(s.total_mib - s.free_mib);
}
int rokan_camera_get_sd_external_remain() { return clamp_int(card_space().free_mib); }
// The internal storage figures are those of the card, so both pairs of attributes report the same
// numbers.
int rokan_camera_get_emmc_internal_usage() { return rokan_camera_get_sd_external_usage(); }
int rokan_camera_get_emmc_internal_remain() { return rokan_camera_get_sd_external_remain(); }
int rokan_camera_get_pic_taken() { return rk_get_rokan_statistics()->TriggerTimes; }
int rokan_camera_get_pic_sent() { return rk_get_rokan_statistics()->SendPicDayCnt; }
int rokan_camera_get_gps_data(char* out, size_t size) { return put_text(out, size, "0,0"); }
int rokan_camera_get_poweron_type() { return rk::cloud::detail::power_on_type(); }

// No setter in the table calls rk_save_para itself; whoever applies settings has to call this
// afterwards.
int rokan_camera_save_settings() { return rk_save_para(); }
