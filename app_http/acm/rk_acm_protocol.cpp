/*
 * Builds the HTTP requests and the binary disconnection notice for the device service, and parses
 * its answers. Builders gather settings, statistics and device facts into JSON, add headers and
 * hand the text to finish_packet; parsers go through parse_answer and then copy accepted values
 * into shared records. The address answer supplies the host that log-in needs, and log-in supplies
 * the token, device id, alive address and pending commands that later requests and the transport
 * use. Values from the service are checked before storing, and a refused one mostly leaves the old
 * value in place.
 */
#include "rk_acm_protocol.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "rk_acm_cipher.h"
#include "rk_acm_crc.h"
#include "rk_acm_settings.h"
#include "rk_acm_time.h"
#include "rk_at_parse.h"
#include "rk_base64.h"
#include "rk_log.h"
#include "rk_param.h"

namespace rk::acm {
namespace {

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;
// The length is passed because the body is a view that need not end in a terminator. Text after
// the first complete JSON value is ignored, and the deleter frees the whole tree on every return
// path.
Json parse_json(std::string_view text) { return Json(cJSON_ParseWithLength(text.data(), text.size()), &cJSON_Delete); }

std::mutex gFactsMu;
std::function<DeviceFacts()> gFacts;

struct ServiceTime {
  bool valid = false;
  RkHttpTime local{};
};
ServiceTime gServiceTime;

// cJSON returns an allocated text that must go back through cJSON_free, so it is copied first. A
// failed print gives an empty string.
std::string print_json(const cJSON* root, bool formatted) {
  char* text = formatted ? cJSON_Print(root) : cJSON_PrintUnformatted(root);
  if (text == nullptr) return {};
  std::string out(text);
  cJSON_free(text);
  return out;
}

const cJSON* item(const cJSON* obj, const char* key) { return cJSON_GetObjectItemCaseSensitive(obj, key); }

std::optional<int> number(const cJSON* obj, const char* key) {
  const cJSON* v = item(obj, key);
  if (!cJSON_IsNumber(v)) return std::nullopt;
  const double d = v->valuedouble;
  // Converting a double outside the int range is undefined, so it is refused first. The test is
  // written negated so that NaN, which fails every comparison, is refused too. A fraction is cut:
  // 3.7 becomes 3.
  if (!(d >= -2147483648.0 && d <= 2147483647.0)) return std::nullopt;
  return static_cast<int>(d);
}

// The view points into the cJSON node, so it must not outlive the document it was read from.
std::optional<std::string_view> string(const cJSON* obj, const char* key) {
  const cJSON* v = item(obj, key);
  if (!cJSON_IsString(v) || v->valuestring == nullptr) return std::nullopt;
  return std::string_view(v->valuestring);
}

// Text that may go into an HTTP header or an AT argument: printable ASCII, no blank, no quote.
bool plain_token(std::string_view s) {
  // An empty text passes, since there is no character to fail; callers that need a value test for
  // empty themselves.
  return std::all_of(s.begin(), s.end(), [](char c) { return c > 0x20 && c < 0x7f && c != '"'; });
}

// Copies a service text into a fixed field only when it fits whole: a cut address, URL or
// credential would be wrong rather than short. A refused value leaves the field as it was.
template <size_t N>
bool store_whole(char (&dst)[N], std::string_view value, const char* what) {
  // The terminator needs a byte, so a 16-byte field takes at most 15 characters. Decrypted text
  // can hold a zero byte, which would silently end the stored text early, so it is refused as
  // well.
  if (value.size() >= N || value.find('\0') != std::string_view::npos) {
    RK_FILE_LOGW("%s: %zu characters do not fit its %zu-byte field; refused\n", what, value.size(), N);
    return false;
  }
  set_text(dst, value);
  return true;
}

// A missing key, a missing cipher pair and a failed decryption all give nullopt, so callers treat
// them alike and keep what they had. Only the failed decryption is logged here; field_cipher
// reports a missing pair.
std::optional<std::string> decrypted(const cJSON* obj, const char* key) {
  const auto text = string(obj, key);
  if (!text) return std::nullopt;
  const auto cipher = field_cipher();
  if (!cipher) return std::nullopt;
  auto plain = decrypt_field(*text, *cipher);
  if (!plain) RK_FILE_LOGW("%s: not a field of this service's cipher\n", key);
  return plain;
}

// The names already end their own line, so the format adds no newline.
void log_errcode(int code) { RK_FILE_LOGE("%s", rk_acm_errcode_name(code)); }

int finish_packet(RkAcmPacket* packet, const std::string& text) {
  // The packet is cleared before the size check, so a refused request leaves length 0 and no
  // remains of an earlier request that could be sent by mistake. The text must be strictly smaller
  // than the buffer, which keeps a zero byte after it for code that reads the packet as a string.
  std::memset(packet->data, 0, sizeof packet->data);
  packet->length = 0;
  if (text.empty() || text.size() >= sizeof packet->data) {
    RK_FILE_LOGE("request of %zu bytes does not fit the packet\n", text.size());
    return -1;
  }
  std::memcpy(packet->data, text.data(), text.size());
  packet->length = static_cast<int32_t>(text.size());
  return 0;
}

// Two decimal digits (values are reduced to 0..99 first).
std::string pad2(int v) {
  v = ((v % 100) + 100) % 100;
  return {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
}

// Two-digit decimal at text[at], or nullopt.
std::optional<int> two_digits(std::string_view text, size_t at) {
  if (text.size() < at + 2) return std::nullopt;
  int v = 0;
  const auto r = std::from_chars(text.data() + at, text.data() + at + 2, v);
  // from_chars stops at the first character it cannot use without reporting an error, so the end
  // position is checked too: "7x" yields 7 after one character and is refused.
  if (r.ec != std::errc() || r.ptr != text.data() + at + 2) return std::nullopt;
  return v;
}

void add_card_facts(cJSON* body, const DeviceFacts& f) {
  cJSON_AddNumberToObject(body, "sdcapacity", f.sdCapacityMb);
  cJSON_AddNumberToObject(body, "sdfree", f.sdFreeMb);
  cJSON_AddNumberToObject(body, "sdPic", f.sdPic);
}

}  // namespace

void set_device_facts_source(std::function<DeviceFacts()> source) {
  std::lock_guard lock(gFactsMu);
  gFacts = std::move(source);
}

// The source runs while the mutex is held, so it must not call device_facts or
// set_device_facts_source itself: the mutex is not recursive and the call would deadlock. Without
// a source, default facts are returned.
DeviceFacts device_facts() {
  std::lock_guard lock(gFactsMu);
  return gFacts ? gFacts() : DeviceFacts{};
}

// Levels 2 to 4 are mapped to the service's scale; other values pass through unchanged, so 1 stays
// 1.
int service_signal_strength(int level) {
  switch (level) {
    case 4: return 31;
    case 3: return 13;
    case 2: return 7;
    default: return level;
  }
}

// Keeps just the last 12 characters, the length of an 8.3 name: "/DCIM/100/IMAG0001.JPG" gives
// "IMAG0001.JPG". A shorter base name drags part of the path along, so "DCIM/IM01.JPG" gives
// "CIM/IM01.JPG" and is refused for its slash. Refusing separators, ".." and a leading dot keeps
// the service from steering the name to another directory.
std::string card_file_name(std::string_view server_text) {
  if (server_text.size() < 12) return {};
  const std::string_view name = server_text.substr(server_text.size() - 12);
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' || c == '-';
  });
  if (!plain || name.find("..") != std::string_view::npos || name.front() == '.') return {};
  return std::string(name);
}

bool subscription_append(uint32_t file_type, std::string_view name, std::optional<int> log_type) {
  static constexpr const char* kLogFiles[] = {"/mnt/mmc/LOG_LIST.TXT", "/mnt/mmc/GPRS_LOG.zip", "/mnt/mmc/CAM_LOG.zip",
                                              "/mnt/mmc/QLOG.zip"};
  RkSubscribeList& list = *rk_get_sub_report_file_attr();
  if (list.count >= kRkSubscribeMax) {
    RK_FILE_LOGW("requested-file list full (%zu); %.64s dropped\n", kRkSubscribeMax, std::string(name).c_str());
    return false;
  }
  RkSubscribeFile entry{};
  entry.fileType = file_type;
  entry.logFileType = kRkSubscribeNoLogFile;
  // A log type from 0 to 3 selects a fixed path and the name sent with it is ignored. Any other
  // number is treated like a missing one: the entry is an ordinary card file and its name must
  // pass card_file_name.
  if (log_type && *log_type >= 0 && *log_type <= 3) {
    entry.logFileType = static_cast<uint32_t>(*log_type);
    set_text(entry.fileName, kLogFiles[*log_type]);
  } else {
    const std::string plain = card_file_name(name);
    if (plain.empty()) {
      RK_FILE_LOGW("requested file name refused: %.64s\n", std::string(name).c_str());
      return false;
    }
    set_text(entry.fileName, plain);
  }
  list.files[list.count++] = entry;
  return true;
}

// Splits at the last colon, so "host:9000" gives "host" and 9000. The port text must be used up
// whole, and 0 is refused because alive_port reads a stored 0 as "no port known". The host later
// stands inside a quoted AT argument, hence the second check. Both outputs stay untouched on
// failure.
bool parse_alive_address(std::string_view text, std::string& host, uint16_t& port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view h = text.substr(0, colon);
  const std::string_view p = text.substr(colon + 1);
  unsigned value = 0;
  const auto r = std::from_chars(p.data(), p.data() + p.size(), value);
  if (r.ec != std::errc() || r.ptr != p.data() + p.size() || value == 0 || value > 65535) return false;
  if (!plain_token(h) || !rk::modem::safe_quoted_argument(h)) return false;
  host = std::string(h);
  port = static_cast<uint16_t>(value);
  return true;
}

// Rearranges fixed-width ddmm.mmmm text by position: "2233.1234N" and "11401.2345E" become
// "N22.33.12-E114.01.23". The hemisphere letters at index 9 and 10 confirm that layout; if they
// are elsewhere or the text is short, the result is empty.
std::string sync_gps_text(std::string_view lat, std::string_view lon) {
  if (lat.size() < 10 || lon.size() < 11) return {};
  const char lat_h = lat[9];
  const char lon_h = lon[10];
  if ((lat_h != 'N' && lat_h != 'S') || (lon_h != 'E' && lon_h != 'W')) return {};
  std::string out;
  out += lat_h;
  out.append(lat.substr(0, 2)).append(".").append(lat.substr(2, 2)).append(".").append(lat.substr(5, 2));
  out += '-';
  out += lon_h;
  out.append(lon.substr(0, 3)).append(".").append(lon.substr(3, 2)).append(".").append(lon.substr(6, 2));
  return out;
}

// Searches for the status line instead of expecting it at the start, so modem text before it does
// no harm. The digit 9 characters on is the status class: in "HTTP/1.1 200" it is '2'. Classes 1
// to 3 go on to the body, others fail. On success body is a view into text, starting at the first
// brace, and is valid only as long as text is.
int answer_body(std::string_view text, std::string_view& body) {
  const size_t at = text.find("HTTP/1.1");
  if (at == std::string_view::npos || text.size() < at + 12) {
    RK_FILE_LOGE(">>>undefined error response\n");
    return kAcmHttpStatus;
  }
  switch (text[at + 9]) {
    case '1': RK_FILE_LOGI(">>>information corresponding\n"); break;
    case '2': RK_FILE_LOGI(">>>successful response\n"); break;
    case '3': RK_FILE_LOGI(">>>redirect message\n"); break;
    case '4': RK_FILE_LOGE(">>>Client error response\n"); return kAcmHttpStatus;
    case '5': RK_FILE_LOGE(">>>server error response\n"); return kAcmHttpStatus;
    default: RK_FILE_LOGE(">>>undefined error response\n"); return kAcmHttpStatus;
  }
  const size_t brace = text.find('{');
  if (brace == std::string_view::npos) {
    RK_FILE_LOGE("Error before: [%s]\n", "");
    return kAcmNotJson;
  }
  body = text.substr(brace);
  return 0;
}

}  // namespace rk::acm

using namespace rk::acm;

// An unknown code gets a general text instead of null, so the result can go straight to a format
// string argument.
const char* rk_acm_errcode_name(int code) {
  switch (code) {
    case 1: return "RK_SYS_ERR\n";
    case 3: return "RK_PARA_ERR\n";
    case 10006: return "RK_USER_NOT_EXIST\n";
    case 20002: return "RK_DEV_NOT_EXIST\n";
    case 20006: return "RK_DEV_NOT_BIND\n";
    case 20011: return "RK_SIM_DEV_NOT_BIND\n";
    case 30002: return "RK_SIM_NOT_EXIST\n";
    case 30004: return "RK_SIM_NET_NOT_TURN_ON\n";
    default: return "undefined error\n!!!";
  }
}

int rk_server_time_get(RkHttpTime* out) {
  if (out == nullptr || !gServiceTime.valid) return -1;
  *out = gServiceTime.local;
  return 0;
}

// ---------------------------------------------------------------- requests

int rk_net_packetgrouping_address(RkAcmPacket* packet, const RkHttpStatistics* s) {
  if (packet == nullptr || s == nullptr) return -1;
  const std::string_view imei = text_of(s->IMEI), iccid = text_of(s->SimID), host = text_of(s->WebIP);
  // These values go unescaped into the request line and a header, where a blank or line break
  // would end them early. An empty IMEI or ICCID is accepted and sent as such; only the host must
  // be present.
  if (!plain_token(imei) || !plain_token(iccid) || host.empty() || !plain_token(host)) return -1;
  std::string text = "POST /CameraManager/center/device/imeiAndMSisdn?imei=" + std::string(imei) + "&iccid=" +
                     std::string(iccid) + " HTTP/1.1\r\nHost:" + std::string(host) +
                     "\r\nConnection: keep-alive\nContent-Type: application/json\r\n\r\n";
  return finish_packet(packet, text);
}

int rk_net_packetgrouping_login(RkAcmPacket* packet, RkNetTask* task) {
  if (packet == nullptr || task == nullptr || task->statisticsParam == nullptr) return -1;
  const RkHttpStatistics& s = *task->statisticsParam;
  // The host comes from the session, so the address answer or a redirecting log-in answer must
  // have stored it before a log-in can be built.
  const std::string_view host = text_of(rk_acm_session_get()->acmIp);
  if (host.empty()) {
    RK_FILE_LOGE("no device-service address\n");
    return -1;
  }
  const DeviceFacts f = device_facts();
  Json body(cJSON_CreateObject(), &cJSON_Delete);
  cJSON* b = body.get();
  cJSON_AddStringToObject(b, "imei", std::string(text_of(s.IMEI)).c_str());
  cJSON_AddStringToObject(b, "iccid", std::string(text_of(s.SimID)).c_str());
  cJSON_AddNumberToObject(b, "loginType", f.loginType);
  cJSON_AddStringToObject(b, "rkVersion", f.rkVersion.c_str());
  cJSON_AddStringToObject(b, "fwVersion", std::string(text_of(s.ModuleVersion)).c_str());
  cJSON_AddStringToObject(b, "mcuVersion", f.mcuVersion.c_str());
  cJSON_AddStringToObject(b, "carriers", std::string(text_of(s.ServiceProvider)).c_str());
  add_card_facts(b, f);
  cJSON_AddNumberToObject(b, "signalStrength", service_signal_strength(f.signalLevel));
  cJSON_AddNumberToObject(b, "fahrenheit", s.FcTemper - 22);
  cJSON_AddNumberToObject(b, "battery", f.battery);
  // Printed once into a string, so the Content-Length below counts exactly the bytes that follow
  // the blank line.
  const std::string json = print_json(b, true);
  const std::string text = "POST /AcmService/acmhttp/v2/devLogin HTTP/1.1\r\nHost:" + std::string(host) +
                           "\r\nConnection: keep-alive\r\nContent-Length: " + std::to_string(json.size()) +
                           "\r\nContent-Type: application/json\r\n\r\n" + json;
  const int rc = finish_packet(packet, text);
  if (rc == 0) RK_FILE_LOGI("send_buff:%d byte\n***********************\n%s\n", packet->length, json.c_str());
  return rc;
}

namespace {
// Requests that carry the session token in a header: the token must not be able to end it.
std::string token_request(const char* path, const std::string& json, const RkHttpStatistics* s) {
  const std::string_view host = text_of(rk_acm_session_get()->acmIp);
  const std::string_view token = s ? text_of(s->Token) : std::string_view();
  if (host.empty()) {
    RK_FILE_LOGE("no device-service address\n");
    return {};
  }
  // A token with a blank, quote or control character could break the header, so the request is not
  // built at all. A missing token is allowed and sends an empty header. Callers see an empty
  // result for a missing host and a refused token alike and return -1.
  if (!token.empty() && !plain_token(token)) {
    RK_FILE_LOGE("stored token refused (not a header value)\n");
    return {};
  }
  return std::string("POST ") + path + " HTTP/1.1\r\nHost:" + std::string(host) + "\r\ntoken:" + std::string(token) +
         "\r\nConnection: keep-alive\r\nContent-Length: " + std::to_string(json.size()) +
         "\r\nContent-Type: application/json\r\n\r\n" + json;
}
}  // namespace

int rk_net_packetgrouping_fileresult(RkAcmPacket* packet, RkHttpStatistics* statistics, RkThumbReportList* list) {
  if (packet == nullptr || statistics == nullptr || list == nullptr) return -1;
  const RkHttpStatistics& s = *statistics;
  const DeviceFacts f = device_facts();
  const int did = rk_acm_session_get()->did;
  Json body(cJSON_CreateObject(), &cJSON_Delete);
  cJSON* b = body.get();
  cJSON_AddNumberToObject(b, "did", 0);
  cJSON* files = cJSON_AddArrayToObject(b, "fileDTOList");
  // The count is clamped to the table size so that a wrong count cannot lead the loop past the
  // entries.
  const uint32_t count = std::min<uint32_t>(list->count, kRkThumbReportMax);
  for (uint32_t i = 0; i < count; ++i) {
    const RkThumbReport& r = list->entries[i];
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "imei", std::string(text_of(s.IMEI)).c_str());
    cJSON_AddNumberToObject(o, "uploadType", 2);
    cJSON_AddNumberToObject(o, "type", r.fileType);
    cJSON_AddNumberToObject(o, "fileSize", r.size);
    cJSON_AddStringToObject(o, "data", std::string(text_of(r.fileName)).c_str());
    // Type 10 reports carry no bound file. The temporary string lives until the call ends, and
    // cJSON copies the text, so passing its pointer is fine.
    cJSON_AddStringToObject(o, "bindFile", r.fileType == 10 ? "" : std::string(text_of(r.bindName)).c_str());
    cJSON_AddNumberToObject(o, "code", r.result);
    cJSON_AddNumberToObject(o, "did", did);
    // The array takes ownership of the object, so freeing the body frees it too.
    cJSON_AddItemToArray(files, o);
  }
  add_card_facts(b, f);
  cJSON_AddNumberToObject(b, "fahrenheit", s.FcTemper - 22);
  cJSON_AddStringToObject(b, "rkVersion", f.rkVersion.c_str());
  cJSON_AddNumberToObject(b, "signalStrength", service_signal_strength(f.signalLevel));
  cJSON_AddNumberToObject(b, "battery", f.battery);
  cJSON_AddStringToObject(b, "token", "");
  const std::string json = print_json(b, false);
  const std::string text = token_request("/AcmService/acmhttp/v2/fileResultReport?", json, statistics);
  if (text.empty()) return -1;
  const int rc = finish_packet(packet, text);
  if (rc == 0) RK_FILE_LOGI("file report: %d byte\n%s\n", packet->length, json.c_str());
  return rc;
}

namespace {

// Links a report mode to the flag and interval sent to the service. The sync request reads the
// table from mode to values, and rk_customer_remotecontrol_analysis searches it the other way, so
// both directions change together when a row is edited.
struct Schedule {
  uint8_t flag;
  uint16_t hours;
  uint16_t minutes;
};
// Report schedule by GprsMode 0..9.
constexpr Schedule kSchedules[10] = {{0, 24, 0}, {0, 0, 0}, {1, 0, 30}, {1, 1, 0},  {1, 2, 0},
                                     {1, 3, 0},  {1, 4, 0}, {1, 6, 0},  {1, 12, 0}, {1, 24, 0}};

std::string hms(const RkHttpTime& t) { return pad2(t.Hour) + pad2(t.Min) + pad2(t.Sec); }
std::string hm_range(const RkHttpTime& a, const RkHttpTime& b) {
  return pad2(a.Hour) + pad2(a.Min) + "-" + pad2(b.Hour) + pad2(b.Min);
}

}  // namespace

// Building this request also changes the stored settings: the video length and the report flag and
// interval are brought in line with the video size and report mode before anything is printed.
// What the service receives is therefore what the camera now holds, even if the packet is refused
// afterwards.
int rk_net_packetgrouping_sync(RkAcmPacket* packet, RkNetTask* task) {
  if (packet == nullptr || task == nullptr || task->customerParam == nullptr || task->statisticsParam == nullptr) return -1;
  RkHttpCustomerParam& p = *task->customerParam;
  const RkHttpStatistics& s = *task->statisticsParam;
  const RkAcmLoginResponse& a = *rk_get_login_reponse();
  // The video length follows the video size.
  const uint8_t video_size = extra_get(p, ExtraSetting::VideoSize);
  // Sizes 0, 1 and 2 give lengths 10, 20 and 30. A larger size leaves the stored length alone.
  if (video_size <= 2) extra_set(p, ExtraSetting::VideoLenth, static_cast<uint8_t>(10 * (video_size + 1)));
  // The bound keeps the index inside the ten-row table. Mode 2, for example, sets the flag and an
  // interval of 0 h 30 min, which goes out as "0030".
  if (p.GprsMode <= 9) {
    const Schedule& sc = kSchedules[p.GprsMode];
    extra_set(p, ExtraSetting::DailyReportFlag, sc.flag);
    p.DailyReportInterval.Hour = sc.hours;
    p.DailyReportInterval.Min = sc.minutes;
  }
  Json root(cJSON_CreateObject(), &cJSON_Delete);
  cJSON_AddItemToObject(root.get(), "cameraConfigDTO", cJSON_CreateObject());
  cJSON* d = cJSON_AddObjectToObject(root.get(), "deviceSettingDTO");
  auto num = [d](const char* k, int v) { cJSON_AddNumberToObject(d, k, v); };
  auto str = [d](const char* k, const std::string& v) { cJSON_AddStringToObject(d, k, v.c_str()); };
  num("did", rk_acm_session_get()->did);
  // The service counts camera mode and video size from 1 while the settings count from 0; the sync
  // answer parser subtracts the 1 again.
  num("video", p.CamMode + 1);
  num("ledNumber", p.FlashLed);
  num("sdcycleFlag", p.SdLoop);
  num("pirswitch", extra_get(p, ExtraSetting::PirSwitch));
  num("stamp", p.StampSwitch);
  num("image", p.ImgSize);
  num("sdFormat", a.sdFormatCommand);
  num("devResetCommand", a.devResetCommand);
  num("multishot", p.Multishot);
  num("mmsmax", p.SendMaxNum);
  num("batteryType", p.BatteryType);
  num("dateStyle", p.DateStyle);
  num("videoSize", video_size + 1);
  num("videoLength", extra_get(p, ExtraSetting::VideoLenth));
  num("pirsentivity", p.DigitPirLevel);
  num("delayFlag", p.PirDelaySwitch);
  str("delayValue", hms(p.PirDelayTime));
  num("timelapseFlag", p.TimelapseSwitch);
  str("timelapseValue", hms(p.TimelapseTime));
  num("timerFlag", p.WorkTime1Switch);
  str("timerValue", hm_range(p.WorkTime1Start, p.WorkTime1Stop));
  num("timerFlag2", p.WorkTime2Switch);
  str("timerValue2", hm_range(p.WorkTime2Start, p.WorkTime2Stop));
  str("gps", sync_gps_text(text_of(s.Latitude), text_of(s.Longitude)));
  num("gpsFlag", p.GPSFlag);
  num("antiTheft", p.GPSalarm);
  num("smsctrl", p.GprsMode);
  num("dailyreportFlag", extra_get(p, ExtraSetting::DailyReportFlag));
  str("dailyreportValue", pad2(p.DailyReportInterval.Hour) + pad2(p.DailyReportInterval.Min));
  num("multiShotIntevel", extra_get(p, ExtraSetting::MultishotInterval));
  num("modularSleepDuration", extra_get(p, ExtraSetting::ModularSleepDuration));
  num("debugSwitch", p.DebugMode);
  num("qlogSwitch", p.QlogSwitch);
  num("modifyFlag", extra_get(p, ExtraSetting::ParamChangedLocally));
  cJSON_AddStringToObject(root.get(), "token", "");
  const std::string json = print_json(root.get(), false);
  const std::string text = token_request("/AcmService/acmhttp/v2/syncConfig?", json, &s);
  if (text.empty()) return -1;
  const int rc = finish_packet(packet, text);
  if (rc == 0) RK_FILE_LOGI("send_buff***********\n%s\n", json.c_str());
  return rc;
}

int rk_net_packetgrouping_disconnection(RkAcmPacket* packet, int flag) {
  (void)flag;  // only has to be given
  if (packet == nullptr) return -1;
  const RkHttpStatistics* s = rk_get_http_statistics();
  // Bytes not listed start as zero. Without statistics or with an IMEI shorter than 16 characters,
  // the identity field therefore keeps zero bytes at its end, and the notice is still built.
  uint8_t frame[kRkNoticeSize] = {0x55, 0xAA, 0x00, 0x01, 0x00, 0x14, 0x10, 0x19, 0x11};
  const std::string_view imei = s ? text_of(s->IMEI) : std::string_view();
  // The IMEI takes bytes 9 to 24, at most 16 of them; a longer text must not run into byte 25.
  std::memcpy(frame + 9, imei.data(), std::min<size_t>(imei.size(), 16));
  frame[25] = 0x01;
  // The CRC covers bytes 2 to 25, leaving out the two leading bytes, so it has to be computed
  // after the IMEI and byte 25 are in place.
  const uint16_t crc = makeCrc(frame + 2, 24);
  frame[26] = static_cast<uint8_t>(crc >> 8);
  frame[27] = static_cast<uint8_t>(crc & 0xFF);
  frame[28] = 0xEF;
  frame[29] = 0xEF;
  frame[30] = 0x1A;
  // This tail fits rk_4G_acm_tcp_server_transferdata, which announces length - 3 bytes and sends
  // length - 2. For a 33-byte packet it announces 30, ending with the second 0xEF, and sends 31,
  // so that 0x1A follows as the closing Ctrl-Z and the last two bytes stay behind.
  frame[31] = 0x0D;
  frame[32] = 0x00;
  std::memset(packet->data, 0, sizeof packet->data);
  std::memcpy(packet->data, frame, sizeof frame);
  packet->length = static_cast<int32_t>(sizeof frame);
  for (size_t row = 0; row < sizeof frame; row += 5) {
    char line[96];
    int n = std::snprintf(line, sizeof line, "[%02d,%02d] = {", static_cast<int>(row),
                          static_cast<int>(std::min(row + 4, sizeof frame - 1)));
    for (size_t i = row; i < std::min(row + 5, sizeof frame) && n > 0 && n < 90; ++i)
      n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "0x%02x,", frame[i]);
    RK_FILE_LOGD("%s}\n", line);
  }
  return 0;
}

// ---------------------------------------------------------------- answers

namespace {

// Status check and JSON parse of an answer; 0 with the document.
int parse_answer(const char* text, Json& out) {
  if (text == nullptr) return -1;
  std::string_view body;
  // Bounds the scan, so a full buffer without a terminator is not read beyond kRkAcmPacketSize
  // bytes.
  const std::string_view whole(text, strnlen(text, kRkAcmPacketSize));
  if (const int rc = answer_body(whole, body); rc != 0) return rc;
  out = parse_json(body);
  if (!out) {
    RK_FILE_LOGE("Error before: [%.32s]\n", cJSON_GetErrorPtr() ? cJSON_GetErrorPtr() : "");
    return kAcmNotJson;
  }
  return 0;
}

// Adds the files named in the answer to the requested-file list that rk_data_has_command_get looks
// at. The loop ends at the announced count or at the end of the array, whichever comes first: a
// count of 3 with two elements reads two. A refused entry is skipped, and the log line counts only
// those added.
void append_hd_list(const cJSON* data, int hd) {
  if (hd < 1 || hd > 99) return;
  const cJSON* arr = item(data, "hdPhototVOList");
  if (!cJSON_IsArray(arr)) return;
  int added = 0;
  for (int i = 0; i < hd; ++i) {
    const cJSON* it = cJSON_GetArrayItem(arr, i);
    if (it == nullptr) break;
    const auto type = number(it, "fileType");
    const auto name = string(it, "fileName");
    // A missing name becomes empty, which is accepted only if the entry has a log type from 0 to
    // 3, as that supplies its own path.
    if (subscription_append(static_cast<uint32_t>(type.value_or(0)), name.value_or(""), number(it, "logFileType"))) ++added;
  }
  RK_FILE_LOGI("filecnt:%d\n", added);
}

void store_number(int32_t& dst, const cJSON* data, const char* key) {
  if (const auto v = number(data, key)) dst = *v;
}

// The field changes only if the text is present, decrypts and fits whole, so one bad value does
// not disturb the others in the answer.
void store_encrypted(const cJSON* data, const char* key, auto& field) {
  if (const auto v = decrypted(data, key)) store_whole(field, *v, key);
}

}  // namespace

int rk_net_packetanalysis_address(const char* text) {
  Json root(nullptr, &cJSON_Delete);
  // Every parse failure is reported as kAcmWebServerFailed here, while the other parsers pass on
  // the specific code from parse_answer.
  if (parse_answer(text, root) != 0) return kAcmWebServerFailed;
  RK_FILE_LOGI("...code = %d\n", number(root.get(), "statu").value_or(0));
  const int err = number(root.get(), "errCode").value_or(0);
  RK_FILE_LOGI("...errCode = %d\n", err);
  if (err != 0) {
    log_errcode(err);
    return kAcmWebServerFailed;
  }
  const cJSON* content = item(root.get(), "content");
  if (!cJSON_IsArray(content)) return 0;
  for (int i = 0; i < 3; ++i) {
    const cJSON* it = cJSON_GetArrayItem(content, i);
    // Only the first three entries are looked at, and only those with serverType 4 count. If
    // several are valid, the last one stays. The address is plain Base64, not an encrypted field,
    // so no cipher pair is needed yet.
    if (it == nullptr || number(it, "serverType").value_or(0) != 4) continue;
    const auto ip = string(it, "ip");
    const auto bytes = ip ? rk::base64_decode(*ip) : std::nullopt;
    const std::string host = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    if (host.empty() || !plain_token(host)) {
      RK_FILE_LOGW("device-service address refused\n");
      continue;
    }
    if (store_whole(rk_acm_session_get()->acmIp, host, "AcmIP")) RK_FILE_LOGI("AcmIP = %s\n", host.c_str());
  }
  // Also returned when no entry was accepted, so 0 does not prove that a host was stored.
  return 0;
}

int rk_net_packetanalysis_login(const char* text, RkNetTask* task) {
  if (task == nullptr || task->statisticsParam == nullptr || task->customerParam == nullptr) return -1;
  RK_FILE_LOGI("recv_buff: %d byte\n", text ? static_cast<int>(strnlen(text, kRkAcmPacketSize)) : 0);
  Json root(nullptr, &cJSON_Delete);
  if (const int rc = parse_answer(text, root); rc != 0) return rc;
  RkAcmSession& session = *rk_acm_session_get();
  RkAcmLoginResponse& a = *rk_get_login_reponse();
  RkHttpStatistics& s = *task->statisticsParam;
  RkHttpCustomerParam& p = *task->customerParam;
  // Assumed before the error check and withdrawn below for 20002 and 20011, so any other error
  // still leaves the flag at 1. The picture plan is cleared for its own set of codes, of which
  // only 20002 also clears the account flag.
  session.accountFlag = 1;
  const int err = number(root.get(), "errCode").value_or(0);
  if (err != 0) {
    log_errcode(err);
    if (err == 20013 || err == 10012 || err == 20002) session.picPlan = 0;
    if (err == 20002 || err == 20011) session.accountFlag = 0;
    return -1;
  }
  const cJSON* data = item(root.get(), "data");
  // An answer without a data object counts as success but changes nothing more; in particular
  // loggedIn keeps its value, since it is set only at the very end.
  if (!cJSON_IsObject(data)) return 0;
  // An answer with serverIp sends the camera to another host. Only the address is stored, and the
  // function returns before it reads commands or a token, so the log-in has to be repeated there.
  // A refused address ends with -1 and keeps the old host.
  if (const auto ip = string(data, "serverIp")) {
    if (!plain_token(*ip) || !store_whole(session.acmIp, *ip, "serverIp")) return -1;
    RK_FILE_LOGI("device service moves to %s\n", session.acmIp);
    return kAcmRedirect;
  }
  store_number(a.devResetCommand, data, "devResetCommand");
  store_number(a.otaCommand, data, "otaCommand");
  RK_FILE_LOGI(".otaCommand = %d\n", a.otaCommand);
  store_number(a.mcuOtaCommand, data, "mcuOtaCommand");
  store_number(a.moduleOtaCommand, data, "moduleOtaCommand");
  store_number(a.hdCommand, data, "hdCommand");
  store_number(a.sdFormatCommand, data, "sdFormatCommand");
  store_number(a.synConfigCommand, data, "synConfigCommand");
  // The picture plan follows the remaining count: 5 gives 1, and 0 or less gives 0. Without the
  // key both values stay as they are.
  if (const auto left = number(data, "leftOverPic")) {
    a.leftOverPic = *left;
    session.picPlan = *left > 0 ? 1 : 0;
  }
  store_number(a.getPic, data, "getPic");
  store_number(session.did, data, "did");
  store_encrypted(data, "downloadUrl", a.downloadUrl);
  store_encrypted(data, "mcuDownloadUrl", a.mcuDownloadUrl);
  store_encrypted(data, "moduleDownloadUrl", a.moduleDownloadUrl);
  // While the flag is 1, the camera's own date style and daily maximum win over those of the
  // service. Otherwise values from 0 to 255 are taken, as the fields are one byte wide.
  if (extra_get(p, ExtraSetting::ParamChangedLocally) != 1) {
    if (const auto v = number(data, "dateFormat"); v && *v >= 0 && *v <= 255) p.DateStyle = static_cast<uint8_t>(*v);
    if (const auto v = number(data, "maxNumberDay"); v && *v >= 0 && *v <= 255) p.SendMaxNum = static_cast<uint8_t>(*v);
  }
  append_hd_list(data, a.hdCommand);
  if (const auto alive = decrypted(data, "ip")) {
    std::string host;
    uint16_t port = 0;
    // The size of the second field is checked before store_whole writes the first, so host copies
    // and port change together or not at all. Otherwise a new host could be paired with an old
    // port.
    if (parse_alive_address(*alive, host, port) && host.size() < sizeof a.aliveAddress &&
        store_whole(s.AliveIp, host, "AliveIp")) {
      set_text(a.aliveAddress, host);
      session.alivePort = port;
    } else {
      RK_FILE_LOGW("alive address refused\n");
    }
  }
  store_encrypted(data, "name", a.name);
  store_encrypted(data, "passwd", a.passwd);
  store_encrypted(data, "port", a.port);
  store_encrypted(data, "url", a.url);
  // The offset arrives in milliseconds: 19800000 gives 5 whole hours in TimeZone and 19800 seconds
  // in TimeZoneOffset. It must be read before the date below, whose conversion to local time uses
  // it.
  if (const auto offset = number(data, "offset")) {
    a.offset = *offset;
    p.TimeZone = static_cast<int8_t>(*offset / 3600000);
    s.TimeZoneOffset = *offset / 1000;
  }
  if (const auto token = string(data, "token")) {
    // Unlike other fields, a refused token also drops the stored one, so later requests carry an
    // empty header value instead of an outdated token.
    if (!plain_token(*token) || !store_whole(s.Token, *token, "token")) set_text(s.Token, "");
  }
  store_number(session.uploadType, data, "uploadType");
  if (const auto mail = decrypted(data, "userEmail")) {
    store_whole(s.BindAccount, *mail, "userEmail");
    set_text(a.userEmail, *mail);
  }
  if (const auto uuid = decrypted(data, "uuid")) {
    store_whole(s.Uuid, *uuid, "uuid");
    set_text(a.uuid, *uuid);
  }
  if (const auto date = string(data, "date")) {
    store_whole(a.date, *date, "date");
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    const std::string copy(a.date);
    // All six numbers must be read before the ranges are tested; a second of 60 is let through for
    // a leap second.
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &se) == 6 && y >= 1970 && y < 2200 &&
        mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h < 24 && mi < 60 && se < 61) {
      s.ServiceDate = RkHttpTime{static_cast<uint16_t>(y), static_cast<uint16_t>(mo), static_cast<uint16_t>(d),
                                 static_cast<uint16_t>(h), static_cast<uint16_t>(mi), static_cast<uint16_t>(se)};
      RK_FILE_LOGI("http time is %d-%d-%d-%d-%d-%d\r\n", y, mo, d, h, mi, se);
      RkHttpTime local{};
      // ServiceDate keeps the time as sent, while rk_server_time_get hands out this shifted one.
      // With an offset of 3600000, 23:30:00 becomes 00:30:00 of the next day, which is why the sum
      // is done in seconds and converted back.
      rk_get_date(rk_get_seconds(y, mo, d, h, mi, se) + a.offset / 1000, &local);
      gServiceTime = {true, local};
      RK_FILE_LOGI("rtcTime is %d-%d-%d-%d-%d-%d\r\n", local.Year, local.Month, local.Day, local.Hour, local.Min, local.Sec);
    }
  }
  session.loggedIn = true;
  return 0;
}

// Takes over new commands that the service attaches to its reply to a file report. They are stored
// even if errCode is not 0, so a caller should look for pending commands whatever the result.
int rk_net_packetanalysis_fileresult(const char* text) {
  Json root(nullptr, &cJSON_Delete);
  if (const int rc = parse_answer(text, root); rc != 0) return rc;
  RkAcmLoginResponse& a = *rk_get_login_reponse();
  const int code = number(root.get(), "code").value_or(0);
  const int err = number(root.get(), "errCode").value_or(0);
  RK_FILE_LOGI("code = %d, errCode = %d\n", code, err);
  const cJSON* data = item(root.get(), "data");
  if (cJSON_IsObject(data)) {
    store_number(a.otaCommand, data, "otaCommand");
    store_encrypted(data, "downloadUrl", a.downloadUrl);
    // The count is taken from this answer alone, so a reply without hdCommand adds no files.
    if (const auto hd = number(data, "hdCommand")) {
      a.hdCommand = *hd;
      append_hd_list(data, *hd);
    }
  }
  // Returns the service's own code, with 0 for a missing one; a reply that could not be parsed has
  // already returned its parse result above.
  return err;
}

namespace {

using P = RkHttpCustomerParam;

// One numeric key of the sync answer and where it goes. A key that is missing, not a
// number or outside 0..255 after the shift keeps the stored value.
struct SyncByte {
  const char* key;
  int shift;  // subtracted from the value
  // A plain function pointer, which lambdas without captures convert to, so the tables can be
  // compile-time constants.
  void (*store)(P&, uint8_t);
};

constexpr SyncByte kSyncBytes[] = {
    {"image", 0, [](P& p, uint8_t v) { p.ImgSize = v; }},
    {"multishot", 0,
     [](P& p, uint8_t v) {
       if (v > 3) RK_FILE_LOGW("Multishot [%d] is more than [1,3],so default value [3]\n", v);
       // A count above 3 is stored as 3, not refused, unlike an out-of-range value in apply_byte.
       p.Multishot = v > 3 ? 3 : v;
     }},
    {"videoSize", 1, [](P& p, uint8_t v) { extra_set(p, ExtraSetting::VideoSize, v); }},
    {"videoLength", 0, [](P& p, uint8_t v) { extra_set(p, ExtraSetting::VideoLenth, v); }},
    {"pirswitch", 0, [](P& p, uint8_t v) { extra_set(p, ExtraSetting::PirSwitch, v); }},
    {"pirsentivity", 0,
     [](P& p, uint8_t v) {
       p.DigitPirLevel = v;
       // The coarse level is derived from the fine one and runs the other way: 5 gives 2, 7 gives
       // 1 and 9 gives 0.
       p.PirSensitivity = v > 7 ? 0 : (v == 7 ? 1 : 2);
     }},
    {"delayFlag", 0, [](P& p, uint8_t v) { p.PirDelaySwitch = v; }},
    {"timelapseFlag", 0, [](P& p, uint8_t v) { p.TimelapseSwitch = v; }},
    {"timerFlag", 0, [](P& p, uint8_t v) { p.WorkTime1Switch = v; }},
    {"timerFlag2", 0, [](P& p, uint8_t v) { p.WorkTime2Switch = v; }},
    {"batteryType", 0, [](P& p, uint8_t v) { p.BatteryType = v; }},
    {"ledNumber", 0, [](P& p, uint8_t v) { p.FlashLed = v; }},
    {"stamp", 0, [](P& p, uint8_t v) { p.StampSwitch = v; }},
    {"sdcycleFlag", 0, [](P& p, uint8_t v) { p.SdLoop = v; }},
    {"dailyreportFlag", 0, [](P& p, uint8_t v) { extra_set(p, ExtraSetting::DailyReportFlag, v); }},
    {"gpsFlag", 0, [](P& p, uint8_t v) { p.GPSFlag = v; }},
    {"antiTheft", 0, [](P& p, uint8_t v) { p.GPSalarm = v; }},
};

// Keys the service may leave out; their absence is logged.
constexpr SyncByte kSyncOptional[] = {
    {"multiShotIntevel", 0, [](P& p, uint8_t v) { extra_set(p, ExtraSetting::MultishotInterval, v); }},
    {"modularSleepDuration", 0, [](P& p, uint8_t v) { extra_set(p, ExtraSetting::ModularSleepDuration, v); }},
    {"debugSwitch", 0, [](P& p, uint8_t v) { p.DebugMode = v; }},
    {"qlogSwitch", 0, [](P& p, uint8_t v) { p.QlogSwitch = v; }},
};

// The result tells whether the key was there as a number, not whether it was stored, so the caller
// logs only absent keys as missing. With shift 1, a videoSize of 3 is stored as 2, while 0 would
// become -1 and is reported and left out.
bool apply_byte(const cJSON* vo, const SyncByte& e, P& p) {
  const auto v = number(vo, e.key);
  if (!v) return false;
  const int value = *v - e.shift;
  if (value < 0 || value > 255) {
    RK_FILE_LOGW("%s = %d out of range; kept\n", e.key, *v);
    return true;
  }
  e.store(p, static_cast<uint8_t>(value));
  return true;
}

// "hhmmss" into a time; false (and nothing changed) when it is not that form.
bool apply_hms(const cJSON* vo, const char* key, RkHttpTime& t) {
  const auto text = string(vo, key);
  if (!text || text->size() != 6) return false;
  // All three parts are parsed before t is written, so a refused text cannot leave a mix of old
  // and new.
  const auto h = two_digits(*text, 0), m = two_digits(*text, 2), s = two_digits(*text, 4);
  if (!h || !m || !s || *h > 23 || *m > 59 || *s > 59) return false;
  t.Hour = static_cast<uint16_t>(*h);
  t.Min = static_cast<uint16_t>(*m);
  t.Sec = static_cast<uint16_t>(*s);
  return true;
}

// "hhmm-hhmm" into a start and stop time.
bool apply_range(const cJSON* vo, const char* key, RkHttpTime& start, RkHttpTime& stop) {
  const auto text = string(vo, key);
  if (!text || text->size() < 9 || (*text)[4] != '-') return false;
  // The hyphen is at index 4, so the stop time starts at 5: "0830-1745" gives 8:30 and 17:45. Text
  // after the ninth character is ignored, and seconds are not touched.
  const auto h1 = two_digits(*text, 0), m1 = two_digits(*text, 2), h2 = two_digits(*text, 5), m2 = two_digits(*text, 7);
  if (!h1 || !m1 || !h2 || !m2 || *h1 > 23 || *m1 > 59 || *h2 > 23 || *m2 > 59) return false;
  start.Hour = static_cast<uint16_t>(*h1);
  start.Min = static_cast<uint16_t>(*m1);
  stop.Hour = static_cast<uint16_t>(*h2);
  stop.Min = static_cast<uint16_t>(*m2);
  return true;
}

}  // namespace

// Derives the report mode from the flag and interval, the reverse of what the sync request does.
// With the flag set, 0 h 30 min gives mode 2, and an interval that is in no row, such as 5 h,
// leaves the mode as it was. With the flag clear, any interval other than zero gives mode 0 and a
// zero interval gives mode 1.
int rk_customer_remotecontrol_analysis(RkHttpCustomerParam* p) {
  if (p == nullptr) return -1;
  const uint16_t h = p->DailyReportInterval.Hour, m = p->DailyReportInterval.Min;
  if (extra_get(*p, ExtraSetting::DailyReportFlag) != 0) {
    for (uint8_t mode = 2; mode <= 9; ++mode) {
      if (kSchedules[mode].hours == h && kSchedules[mode].minutes == m) {
        // 24 h with the flag set is mode 9 (mode 0 is 24 h without it).
        p->GprsMode = mode;
        break;
      }
    }
  } else {
    p->GprsMode = (h != 0 || m != 0) ? 0 : 1;
  }
  return 0;
}

int rk_net_packetanalysis_sync(const char* text, RkNetTask* task) {
  if (task == nullptr || task->customerParam == nullptr) return -1;
  Json root(nullptr, &cJSON_Delete);
  if (const int rc = parse_answer(text, root); rc != 0) return rc;
  const auto code = number(root.get(), "code");
  const auto err = number(root.get(), "errCode");
  // Both numbers and the msg text below must be present before any setting is touched. The value
  // of code is not tested; errCode alone decides.
  if (!code || !err) {
    RK_FILE_LOGE("Invalid value\n");
    return -1;
  }
  if (*err != 0) {
    log_errcode(*err);
    return -1;
  }
  if (!string(root.get(), "msg")) {
    RK_FILE_LOGE("Invalid value\n");
    return -1;
  }
  P& p = *task->customerParam;
  const cJSON* data = item(root.get(), "data");
  const cJSON* vo = data ? item(data, "deviceSettingVO") : nullptr;
  if (!cJSON_IsObject(vo)) {
    const std::string printed = data ? print_json(data, false) : std::string();
    // Tells an answer that has no settings from one whose settings are malformed. A data value
    // printed without braces, such as null, clears the flag; an object, even an empty one, prints
    // with braces, is logged and leaves the flag alone. Both cases return 0.
    if (printed.find('{') != std::string::npos && printed.find('}') != std::string::npos) {
      RK_FILE_LOGE("Invalid deviceSettingVO value\n");
    } else {
      extra_set(p, ExtraSetting::ParamChangedLocally, 0);
    }
    return 0;
  }
  // Handled outside the table, which has no place for the change message. 1 to 256 maps onto the
  // byte range 0 to 255.
  if (const auto video = number(vo, "video"); video && *video >= 1 && *video <= 256) {
    const uint8_t mode = static_cast<uint8_t>(*video - 1);
    if (mode != p.CamMode) RK_FILE_LOGI("camera mode %d -> %d\n", p.CamMode, mode);
    p.CamMode = mode;
  }
  for (const SyncByte& e : kSyncBytes) apply_byte(vo, e, p);
  apply_hms(vo, "delayValue", p.PirDelayTime);
  apply_hms(vo, "timelapseValue", p.TimelapseTime);
  apply_range(vo, "timerValue", p.WorkTime1Start, p.WorkTime1Stop);
  apply_range(vo, "timerValue2", p.WorkTime2Start, p.WorkTime2Stop);
  // No 23-hour limit applies here, because "2400" is a valid interval: with the flag set it
  // selects mode 9.
  if (const auto v = string(vo, "dailyreportValue"); v && v->size() == 4) {
    const auto h = two_digits(*v, 0), m = two_digits(*v, 2);
    if (h && m) {
      p.DailyReportInterval.Hour = static_cast<uint16_t>(*h);
      p.DailyReportInterval.Min = static_cast<uint16_t>(*m);
    }
  }
  // Must follow both the table and the interval above, as it reads the new report flag, hours and
  // minutes. Run earlier, it would derive the mode from the previous settings.
  rk_customer_remotecontrol_analysis(&p);
  for (const SyncByte& e : kSyncOptional) {
    if (!apply_byte(vo, e, p)) RK_FILE_LOGI("...no %s item!\n", e.key);
  }
  // Set once settings were applied. From then on a log-in answer leaves the date style and daily
  // maximum alone, and the next sync request reports the value as modifyFlag.
  extra_set(p, ExtraSetting::ParamChangedLocally, 1);
  RK_FILE_LOGI("...ParaSync = %d\n", 1);
  return 0;
}
