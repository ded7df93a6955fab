/*
 * Builds the factory state of the persisted blocks and computes the checksums that seal them. Each
 * defaults function clears the whole block first, so fields it does not set, and any padding, are
 * zero. The checksum covers the bytes in front of its own field, so sealing has to follow the last
 * change. The trailcam-http defaults seal themselves, while the trailcam-mqtt defaults leave that
 * to the write.
 */
#include "rk_param_codec.h"

#include <cstring>

#include "rk_crc.h"

namespace rk::param {
namespace {

void set_hms(RkParamTime& t, uint8_t h, uint8_t m, uint8_t s) {
  t.Hour = h;
  t.Min = m;
  t.Sec = s;
}

}  // namespace

uint32_t byte_sum(std::span<const uint8_t> bytes) {
  // The sum cannot overflow for these blocks: the longest covered range, 1216 bytes of 255, gives
  // 310080.
  uint32_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  return sum;
}

void mqtt_param_defaults(RkCustomerParam& p, const rk::settings::Settings& settings) {
  std::memset(&p, 0, sizeof p);
  std::memcpy(p.magic, RK_PARAM_MAGIC, sizeof p.magic);
  p.fw_size = RK_PARAM_SIZE;
  p.CamMode = 0;
  p.ImgSize = 5;
  p.Multishot = 1;
  p.MultishotInterval = 1;
  p.VideoSize = 2;
  p.VideoLenth = 5;
  p.VideoOptions = 2;
  p.VideoFps = 1;
  p.SdLoop = 1;
  p.NightMode = 2;
  p.Zoom = 1;
  p.VideoH265 = 1;
  p.AutoOperatorFlag = 1;
  p.PirSensitivity = 5;
  p.DigitPirSensitivity = 9;
  p.DigitPirConfig = 1;
  p.PirSwitch = 1;
  p.PirDelaySwitch = 1;
  p.StampSwitch = 1;
  p.AutoOffSwitch = 1;
  set_hms(p.PirDelayTime, 0, 0, 10);
  p.DateAuto = 1;
  p.DateStyle = 1;
  p.GprsFlag = 1;
  p.PicUponDailyReport = 1;
  p.UploadSwitch = 3;
  p.SendMultishot = 1;
  p.LogLevel = 1;
  constexpr uint8_t kSwitches[10] = {1, 1, 1, 1, 1, 0, 0, 1, 0, 1};
  std::memcpy(p.LogModSwitch, kSwitches, sizeof kSwitches);
  set_text(p.FtpIP, settings.get_or(rk::settings::kFtpServer, ""));
  set_text(p.FtpPort, "21");
  set_text(p.FtpUsername, settings.get_or(rk::settings::kFtpUser, ""));
  set_text(p.FtpPassword, settings.get_or(rk::settings::kFtpPassword, ""));
  // Only a well-formed six-digit password is taken over; anything else leaves it empty.
  const std::string pwd = settings.get_or(rk::settings::kCameraPassword, "");
  // "012345" is taken with its leading zero, because the password is handled as text; "12345" and
  // "12a456" are not.
  if (pwd.size() == 6 && pwd.find_first_not_of("0123456789") == std::string::npos) set_text(p.CameraPwdStr, pwd);
  const auto b = bytes_of(p);
  // This has to stay behind every assignment above, since a default set later would not be covered
  // by the CRC.
  p.crc32 = rk::crc32(b.subspan(12));
}

void mqtt_param_seal(RkCustomerParam& p) { p.checksum = mqtt_param_checksum(p); }

void mqtt_param_mark_saved(RkCustomerParam& p) {
  std::memcpy(p.magic, RK_PARAM_MAGIC, sizeof p.magic);
  p.fw_size = RK_PARAM_SIZE;
  // The marker must not be zero: rk_get_rokan_param takes a zero crc32 as "not loaded" and would
  // read the file over the changes in memory.
  p.crc32 = kSavedCrcMarker;
}

uint32_t mqtt_param_checksum(const RkCustomerParam& p) {
  return byte_sum(bytes_of(p).first(offsetof(RkCustomerParam, checksum)));
}

bool mqtt_param_magic_ok(const RkCustomerParam& p) { return std::memcmp(p.magic, RK_PARAM_MAGIC, sizeof p.magic) == 0; }

void mqtt_stats_defaults(RkStatistics& s) {
  std::memset(&s, 0, sizeof s);
  s.DrNum = kFactoryDrNum;
  // A reset block is this run's statistics: marked loaded so it is not replaced by the
  // old file on the next use.
  s.loaded = 1;
}

void http_param_defaults(RkHttpCustomerParam& p) {
  std::memset(&p, 0, sizeof p);
  p.ImgSize = 4;
  p.SdLoop = 1;
  p.GprsMode = 1;
  p.StampSwitch = 1;
  p.DateStyle = 1;
  p.DefaultYear = 2024;
  p.FirstUpdateFlag = 1;
  p.TimelapseTime.Sec = 30;
  p.DailyReportInterval.Hour = 24;
  http_param_seal(p);
}

void http_param_seal(RkHttpCustomerParam& p) { p.checksum = http_param_checksum(p); }

uint32_t http_param_checksum(const RkHttpCustomerParam& p) {
  return byte_sum(bytes_of(p).first(offsetof(RkHttpCustomerParam, checksum)));
}

void http_stats_defaults(RkHttpStatistics& s, const rk::settings::Settings& settings) {
  std::memset(&s, 0, sizeof s);
  // Filling comes before sealing because the host and port lie inside the summed range.
  http_stats_fill_service(s, settings);
  http_stats_seal(s);
}

// The checksum is not renewed here, so a caller that gets true has to seal the block again before
// saving it.
bool http_stats_fill_service(RkHttpStatistics& s, const rk::settings::Settings& settings) {
  bool changed = false;
  if (s.WebIP[0] == '\0') {
    const std::string host = settings.get_or(rk::settings::kHttpServiceHost, "");
    // A host that does not fit the field would be cut into a different host: leave it empty.
    if (!host.empty() && host.size() < sizeof s.WebIP) {
      set_text(s.WebIP, host);
      changed = true;
    }
  }
  if (s.WebPort == 0) {
    s.WebPort = kFactoryServicePort;
    changed = true;
  }
  return changed;
}

void http_stats_seal(RkHttpStatistics& s) { s.checksum = http_stats_checksum(s); }

uint32_t http_stats_checksum(const RkHttpStatistics& s) {
  return byte_sum(bytes_of(s).first(offsetof(RkHttpStatistics, checksum)));
}

}  // namespace rk::param
