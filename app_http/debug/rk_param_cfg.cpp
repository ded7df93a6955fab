/*
 * Reads a small binary configuration file and stores its values in the customer and statistics
 * blocks. load_cfg checks the header and fills in the directories of the flagged sections;
 * parse_cfg then walks each such directory side by side with a table of entries, whose functions
 * check one value and store it through a shared Ctx. An entry's place in its table is its place in
 * the directory, and a switch set by one entry can steer a later one. apply_cfg_file runs the
 * sequence on copies of the live blocks, while the rk_param_cfg_ functions offer loading, parsing
 * and release as separate calls.
 */
#include "rk_param_cfg.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "rk_debug.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_param.h"

namespace rk::http::cfg {
namespace {

using Value = std::span<const uint8_t>;
using CivilTime = rk::platform::CivilTime;

// Lives for one parse_cfg call and holds references to the caller's blocks and clock function, so
// an accepted value is written at once. set_clock_on carries the clock switch from one entry of
// the other section to the date entry that follows it.
struct Ctx {
  RkHttpCustomerParam& c;
  RkHttpStatistics& s;
  const std::function<void(const CivilTime&)>& set_clock;
  bool set_clock_on = false;
};

// Both limits are inclusive here, but the log prints a half-open range: limits 0 and 23 appear as
// [0,24).
bool in_range(int v, int lo, int hi) {
  if (v >= lo && v <= hi) return true;
  RK_FILE_LOGE("Parameter[%d] out of normal range [%d,%d)!!!\n", v, lo, hi + 1);
  return false;
}

// Two ASCII digits at text[at]; -1 when they are not digits.
int two_digits(Value v, size_t at) {
  // Reads two bytes without a bounds check; the exact length test in parse_section guarantees that
  // they exist.
  const uint8_t a = v[at], b = v[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

bool hms(Value v, size_t at, int* h, int* m, int* sec, bool check_seconds) {
  *h = two_digits(v, at);
  *m = two_digits(v, at + 2);
  *sec = two_digits(v, at + 4);
  // The outputs are already written when this check runs, so callers pass locals and copy them
  // only on success. A pair that is not two digits arrives as -1 and fails the lower limit of 0.
  return in_range(*h, 0, 23) && in_range(*m, 0, 59) && (!check_seconds || in_range(*sec, 0, 59));
}

bool time_record(Value v, RkHttpTime& t) {
  int h = 0, m = 0, sec = 0;
  if (!hms(v, 0, &h, &m, &sec, true)) return false;
  t.Hour = static_cast<uint16_t>(h);
  t.Min = static_cast<uint16_t>(m);
  t.Sec = static_cast<uint16_t>(sec);
  RK_FILE_LOGI("->%02d:%02d:%02d\n", h, m, sec);
  return true;
}

bool work_time(Value v, RkHttpTime& start, RkHttpTime& stop) {
  // Of the 16 bytes only the first 13 are read: "083000-173000" gives 08:30 to 17:30. The seconds
  // are neither checked nor stored, and both ends must pass before start or stop changes.
  int h1 = 0, m1 = 0, s1 = 0, h2 = 0, m2 = 0, s2 = 0;
  if (!hms(v, 0, &h1, &m1, &s1, false)) return false;
  if (v[6] != '-') {
    RK_FILE_LOGE("Parameter[%d] out of normal range [%d,%d)!!!\n", v[6], '-', '-' + 1);
    return false;
  }
  if (!hms(v, 7, &h2, &m2, &s2, false)) return false;
  start.Hour = static_cast<uint16_t>(h1);
  start.Min = static_cast<uint16_t>(m1);
  stop.Hour = static_cast<uint16_t>(h2);
  stop.Min = static_cast<uint16_t>(m2);
  RK_FILE_LOGI("->%02d:%02d-%02d:%02d\n", h1, m1, h2, m2);
  return true;
}

// A text value: up to its first NUL, printable and without quotes (the APN fields reach the
// module's AT command line), cut to the statistics field it goes to.
bool text_into(Value v, char* field, size_t field_size, const char* name, bool secret) {
  const auto* b = reinterpret_cast<const char*>(v.data());
  // strnlen is bounded by the value's size because a text that fills its whole slot has no NUL,
  // and the next value's bytes may follow directly.
  std::string_view text(b, strnlen(b, v.size()));
  if (!rk::http::debug::safe_argument(text)) {
    RK_FILE_LOGE("->%s : refused (quote or control character)\n", name);
    return false;
  }
  if (text.size() >= field_size) {
    RK_FILE_LOGW("->%s : cut to %zu characters\n", name, field_size - 1);
    // One byte stays free for the terminator, so a 40-character text going to a 32-byte field
    // keeps 31 characters.
    text = text.substr(0, field_size - 1);
  }
  // Clearing the whole field first ends the text with a NUL and leaves nothing of a longer old
  // value behind. An empty text therefore empties the field, while a refused one has returned
  // above and left it alone.
  std::memset(field, 0, field_size);
  std::memcpy(field, text.data(), text.size());
  // Logs field and not text, since a string_view need not end in a NUL. A secret is masked, but an
  // empty one shows as empty, so the log still tells whether it was set.
  RK_FILE_LOGI("->%s : %s\n", name, secret && !text.empty() ? "******" : field);
  return true;
}

template <typename T>
bool byte_into(Value v, int lo, int hi, T& field, int add = 0) {
  // The limits apply to the raw byte, before add shifts it to the stored numbering.
  const int x = v[0];
  if (!in_range(x, lo, hi)) return false;
  field = static_cast<T>(x + add);
  return true;
}

// Accepts a value without storing it. Its directory entry must still have the table's length and
// lie inside the file, or the section fails.
bool length_only(Value, Ctx&) { return true; }

struct Entry {
  // The exact length, not a maximum. The apply functions index into the value relying on it, so a
  // changed length here needs a look at what the function reads.
  uint8_t length;
  bool (*apply)(Value, Ctx&);
};

// Module section.
constexpr Entry kModule[kModuleEntries] = {
    {1,
     [](Value v, Ctx& x) {
       // The file numbers the two choices the other way round from SimAutoType: 0 is stored as 1,
       // and 1 as 0.
       if (!in_range(v[0], 0, 1)) return false;
       x.s.SimAutoType = static_cast<uint8_t>(1 - v[0]);
       RK_FILE_LOGI("->SIM type : %s\n", param_cfg_getsimtypestring(x.s.SimAutoType));
       return true;
     }},
    {64, [](Value v, Ctx& x) { return text_into(v, x.s.ApnGPRS, sizeof x.s.ApnGPRS, "ApnGPRS", false); }},
    {64, [](Value v, Ctx& x) { return text_into(v, x.s.ApnUsername, sizeof x.s.ApnUsername, "ApnUsername", false); }},
    {32, [](Value v, Ctx& x) { return text_into(v, x.s.ApnPassword, sizeof x.s.ApnPassword, "ApnPassword", true); }},
    {64, length_only},  // MMS centre
    {64, length_only},  // MMS APN
    {64, length_only},  // proxy
    {6, length_only},   // port
    {64, length_only},  // user name
    {32, length_only},  // password
};

bool image_size(Value v, Ctx& x) {
  const int mp = v[0];
  if (!in_range(mp, 3, 32)) return false;
  struct Size {
    int megapixels, code;
    const char* log;
  };
  static constexpr Size kSizes[] = {{3, 5, "3M(2304x1296)\n"}, {4, 5, "4M\n"},   {5, 4, "5M(3072x1728)\n"},
                                    {8, 3, "8M(3072x1728)\n"}, {12, 2, "12M\n"}, {24, 1, "24M\n"},
                                    {32, 0, "32M\n"}};
  // The stored code falls as the size grows, from 5 for 3 or 4 megapixels to 0 for 32. A number
  // inside the range but not in the table, such as 6, is accepted as 3M with a warning, whereas 2
  // or 33 fails the section.
  const auto* hit = std::find_if(std::begin(kSizes), std::end(kSizes), [&](const Size& s) { return s.megapixels == mp; });
  if (hit == std::end(kSizes)) {
    RK_FILE_LOGW("Unknown Param,default ImageSize [3M]\n");
    x.c.ImgSize = 5;
  } else {
    RK_FILE_LOGI("%s", hit->log);
    x.c.ImgSize = static_cast<uint8_t>(hit->code);
  }
  return true;
}

// Camera section.
constexpr Entry kCamera[kCameraEntries] = {
    {1,
     [](Value v, Ctx& x) {
       if (!byte_into(v, 0, 2, x.c.CamMode)) return false;
       RK_FILE_LOGI("->CamMode : %s\n", param_cfg_getcammodesstring(x.c.CamMode));
       return true;
     }},
    {1, image_size},
    {1,
     [](Value v, Ctx& x) {
       if (!byte_into(v, 1, 3, x.c.MultishotInterval)) return false;
       RK_FILE_LOGI("->Multishot : %s\n", param_cfg_getmutilshotstring(x.c.MultishotInterval));
       return true;
     }},
    {1,
     [](Value v, Ctx& x) {
       // The file counts from 1 and the field from 0, so a file value of 2 is stored as 1.
       if (!byte_into(v, 1, 2, x.c.FlashLed, -1)) return false;
       RK_FILE_LOGI("->Flash : %s\n", param_cfg_getflashstring(x.c.FlashLed));
       return true;
     }},
    {1, [](Value v, Ctx& x) { return byte_into(v, 0, 9, x.c.PirSensitivity); }},
    {1, [](Value v, Ctx& x) { return byte_into(v, 0, 1, x.c.PirDelaySwitch); }},
    {6, [](Value v, Ctx& x) { return time_record(v, x.c.PirDelayTime); }},
    {1, [](Value v, Ctx& x) { return byte_into(v, 0, 1, x.c.TimelapseSwitch); }},
    {6, [](Value v, Ctx& x) { return time_record(v, x.c.TimelapseTime); }},
    {1, [](Value v, Ctx& x) { return byte_into(v, 0, 1, x.c.WorkTime1Switch); }},
    {16, [](Value v, Ctx& x) { return work_time(v, x.c.WorkTime1Start, x.c.WorkTime1Stop); }},
    {1, [](Value v, Ctx& x) { return byte_into(v, 0, 1, x.c.WorkTime2Switch); }},
    {16, [](Value v, Ctx& x) { return work_time(v, x.c.WorkTime2Start, x.c.WorkTime2Stop); }},
    {1, [](Value v, Ctx& x) { return byte_into(v, 0, 99, x.c.SendMaxNum); }},
    {1,
     [](Value v, Ctx& x) {
       // The field counts one higher than the file: 0 to 8 becomes 1 to 9.
       if (!byte_into(v, 0, 8, x.c.GprsMode, 1)) return false;
       RK_FILE_LOGI("->GprsMode : %s\n", param_cfg_getremotectrlstring(x.c.GprsMode));
       return true;
     }},
    {1,
     [](Value v, Ctx& x) {
       if (!byte_into(v, 0, 2, x.c.VideoSize)) return false;
       RK_FILE_LOGI("->VideoSize : %s\n", param_cfg_getvideosizestring(x.c.VideoSize));
       return true;
     }},
};

bool date_value(Value v, Ctx& x) {
  // Returns -1 at the first byte that is not a digit, a value below each of the lower limits
  // tested further down.
  auto num = [&](size_t at, size_t digits) {
    int n = 0;
    for (size_t i = at; i < at + digits; ++i) {
      if (v[i] < '0' || v[i] > '9') return -1;
      n = n * 10 + (v[i] - '0');
    }
    return n;
  };
  CivilTime t;
  t.year = num(0, 4);
  t.month = num(4, 2);
  t.day = num(6, 2);
  t.hour = num(8, 2);
  t.minute = num(10, 2);
  t.second = num(12, 2);
  // "20240315083000" passes as 2024-03-15 08:30:00. The date is checked even when the clock switch
  // is off, so a bad one fails the section in either case.
  if (!(in_range(t.year, 2022, 2100) && in_range(t.month, 1, 12) && in_range(t.day, 1, 31) && in_range(t.hour, 0, 23) &&
        in_range(t.minute, 0, 59) && in_range(t.second, 0, 59)))
    return false;
  RK_FILE_LOGI("->Date : %04d-%02d-%02d %02d:%02d:%02d\n", t.year, t.month, t.day, t.hour, t.minute, t.second);
  // Runs in the middle of the section: if a later entry is refused, the clock has been set all the
  // same. The second test skips an empty std::function, whose call would throw.
  if (x.set_clock_on && x.set_clock) x.set_clock(t);
  return true;
}

// Other section.
constexpr Entry kOther[kOtherEntries] = {
    {1, [](Value v, Ctx& x) { return byte_into(v, 0, 1, x.c.StampSwitch); }},
    {1,
     [](Value v, Ctx& x) {
       if (!byte_into(v, 0, 2, x.c.BatteryType)) return false;
       RK_FILE_LOGI("->BatteryType : %s\n", param_cfg_batterytype_getstring(x.c.BatteryType));
       return true;
     }},
    {1, [](Value v, Ctx& x) { return byte_into(v, 0, 1, x.c.SdLoop); }},
    {1,
     [](Value v, Ctx& x) {
       if (!byte_into(v, 0, 1, x.c.DateStyle)) return false;
       RK_FILE_LOGI("->DateStyle : %s\n", param_cfg_getdatastylestring(x.c.DateStyle));
       return true;
     }},
    {1,
     [](Value v, Ctx& x) {
       if (!in_range(v[0], 0, 1)) return false;
       // Has to stay ahead of the date entry in the table, because date_value reads this switch
       // when its turn comes.
       x.set_clock_on = v[0] == 1;
       RK_FILE_LOGI("->DateStyle switch : %s\n", param_cfg_getonoffstring(v[0]));
       return true;
     }},
    {14, date_value},
    {1,
     [](Value v, Ctx& x) {
       x.c.TimeZoneswitch = v[0];
       return true;
     }},
    {1,
     [](Value v, Ctx& x) {
       // The byte is a two's complement number, which allows negative values: 0xFB is stored as
       // -5.
       x.c.TimeZone = static_cast<int8_t>(v[0]);
       return true;
     }},
    {1,
     [](Value v, Ctx& x) {
       x.c.GPSFlag = v[0];
       return true;
     }},
    {1,
     [](Value v, Ctx& x) {
       x.c.GPSalarm = v[0];
       RK_FILE_LOGI("->GPSalarm : %s\n", param_cfg_getGPSalarmstring(x.c.GPSalarm));
       return true;
     }},
};

// One section: false at the first wrong length, value outside the file or refused value.
bool parse_section(const CfgFile& f, std::span<const DirEntry> dir, std::span<const Entry> entries, Ctx& x) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const DirEntry d = dir[i];
    if (d.length != entries[i].length) {
      RK_FILE_LOGE("Error data len [%d],refer lenth[%d]\n\n", d.length, entries[i].length);
      return false;
    }
    // Offset and length are added as size_t, so the largest sum, 65535 + 255, cannot wrap round
    // and slip under the file size.
    if (static_cast<size_t>(d.offset) + d.length > f.bytes.size()) {
      RK_FILE_LOGE("entry %zu: value [%#x,%d] lies outside the file (%zu bytes)\n", i, d.offset, d.length, f.bytes.size());
      return false;
    }
    // Values of earlier entries stay written in the blocks when this one is refused, which is why
    // apply_cfg_file parses onto copies.
    if (!entries[i].apply(Value(f.bytes).subspan(d.offset, d.length), x)) return false;
  }
  return true;
}

template <size_t N>
bool read_dir(const std::vector<uint8_t>& b, size_t at, std::array<DirEntry, N>& dir) {
  // Each directory entry takes three bytes, so the 10 entries of the other section at 384 need a
  // file of at least 414 bytes.
  if (at + 3 * N > b.size()) {
    RK_FILE_LOGE("directory at %#zx lies outside the file (%zu bytes)\n", at, b.size());
    return false;
  }
  for (size_t i = 0; i < N; ++i) {
    const uint8_t* e = &b[at + 3 * i];
    // The high byte comes first: the bytes 01 9E 40 give offset 0x019E, which is 414, and length
    // 64. Whether the value lies inside the file is tested later, in parse_section.
    dir[i] = {static_cast<uint16_t>(e[0] << 8 | e[1]), e[2]};
    RK_FILE_LOGI("->%zu,add[%#x,%d]\n", i, dir[i].offset, dir[i].length);
  }
  return true;
}

}  // namespace

std::optional<CfgFile> load_cfg(std::vector<uint8_t> bytes) {
  static constexpr char kMagic[] = "CMS";
  static constexpr const char* kMagicErrors[] = {"addr:0x0000,wrong data format,[%c]!!!\n",
                                                 "addr:0x0001:wrong data format,[%c]!!!\n",
                                                 "addr:0x0002:wrong data format,[%c]!!!\n"};
  // Six bytes are the three magic characters, flags, model and version, all of which are read
  // below without further checks.
  if (bytes.size() < 6) {
    RK_FILE_LOGE("readSize:[%d],Abnormal reading data!!!\n", static_cast<int>(bytes.size()));
    return std::nullopt;
  }
  for (size_t i = 0; i < 3; ++i) {
    if (bytes[i] != static_cast<uint8_t>(kMagic[i])) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      RK_FILE_LOGE(kMagicErrors[i], std::isprint(bytes[i]) ? bytes[i] : '?');
#pragma GCC diagnostic pop
      return std::nullopt;
    }
  }
  CfgFile f;
  f.flags = bytes[3];
  f.model = bytes[4];
  f.version = bytes[5];
  // Models 0 to 4 are logged as the letters A to E; 5 to 7 are accepted without a letter.
  if (f.model > 7) {
    RK_FILE_LOGE("Unknown item\n");
    RK_FILE_LOGE("case type [%d] error!!!\n", f.model);
    return std::nullopt;
  }
  RK_FILE_LOGI("tolFileSize = %d\n", static_cast<int>(bytes.size()));
  if (f.model <= 4) {
    RK_FILE_LOGI("model %c\n", static_cast<char>('A' + f.model));
  }
  RK_FILE_LOGI("Ver %d.0\n", f.version);
  if ((f.flags & kModuleFlag) && !read_dir(bytes, kModuleDir, f.module)) return std::nullopt;
  if ((f.flags & kCameraFlag) && !read_dir(bytes, kCameraDir, f.camera)) return std::nullopt;
  if ((f.flags & kOtherFlag) && !read_dir(bytes, kOtherDir, f.other)) return std::nullopt;
  // Moved last, because the directory reads above still need the buffer.
  f.bytes = std::move(bytes);
  return f;
}

ParseOutcome parse_cfg(const CfgFile& f, RkHttpCustomerParam& c, RkHttpStatistics& s,
                       const std::function<void(const CivilTime&)>& set_clock) {
  Ctx x{c, s, set_clock};
  ParseOutcome out;
  // A failed section does not stop the next one, so the code names all that failed: module and
  // other together give 0x05.
  if ((f.flags & kModuleFlag) && !parse_section(f, f.module, kModule, x)) out.error_code |= kModuleFailed;
  if ((f.flags & kCameraFlag) && !parse_section(f, f.camera, kCamera, x)) out.error_code |= kCameraFailed;
  if ((f.flags & kOtherFlag) && !parse_section(f, f.other, kOther, x)) out.error_code |= kOtherFailed;
  out.ok = out.error_code == 0;
  return out;
}

int apply_cfg_file(const char* board_file, RkHttpCustomerParam& live_c, RkHttpStatistics& live_s,
                   const std::function<void(const CivilTime&)>& set_clock) {
  RkParamCfg* f = nullptr;
  if (rk_param_cfg_create(&f, board_file) != 0) return -1;
  RkHttpCustomerParam c = live_c;
  RkHttpStatistics s = live_s;
  // The outcome is returned by value and so stays valid after the file object is deleted on the
  // next line.
  const ParseOutcome r = parse_cfg(*f, c, s, set_clock);
  rk_param_cfg_destory(f);
  rk_param_cfg_deinit();
  if (!r.ok) {
    RK_FILE_LOGE("Error Code: [0x%08X]\n\n", r.error_code);
    return -1;
  }
  live_c = c;
  live_s = s;
  return 0;
}

}  // namespace rk::http::cfg

using namespace rk::http::cfg;

namespace {
// The directory state of the last loaded file (the system's doors keep it between calls).
std::mutex gDirLock;
std::optional<CfgFile> gDirs;
}  // namespace

void rk_param_cfg_init() {
  std::lock_guard<std::mutex> g(gDirLock);
  gDirs.reset();
}

void rk_param_cfg_deinit() { rk_param_cfg_init(); }

int rk_param_cfg_create(RkParamCfg** buffer, const char* path) {
  if (buffer == nullptr || path == nullptr) return -1;
  *buffer = nullptr;
  // The kept state is cleared before the first check of the file, so a failed load does not leave
  // the previous file's directories in place.
  rk_param_cfg_init();
  const int64_t size = rk::platform::file_size(path);
  if (size < 0) {
    RK_FILE_LOGE("[%s] not existed!!!\n", path);
    return -1;
  }
  if (size == 0) {
    RK_FILE_LOGE("[%s] is empty!!!\n", path);
    return -1;
  }
  if (static_cast<uint64_t>(size) > kCfgMaxBytes) {
    RK_FILE_LOGE("mmz is not  enough space!!!\n");
    return -1;
  }
  std::optional<std::vector<uint8_t>> bytes = rk::platform::read_file(path, kCfgMaxBytes);
  if (!bytes) {
    RK_FILE_LOGE("[%s] open failed!!!\n", path);
    return -1;
  }
  std::optional<CfgFile> f = load_cfg(std::move(*bytes));
  if (!f) return -1;
  {
    std::lock_guard<std::mutex> g(gDirLock);
    // Copied before the move below takes the contents out of f. On success the caller owns the new
    // object and releases it with rk_param_cfg_destory.
    gDirs = *f;
  }
  *buffer = new CfgFile(std::move(*f));
  return 0;
}

int rk_param_cfg_parse(RkParamCfg* buffer, RkHttpCustomerParam* customer, RkHttpStatistics* statistics) {
  // Unlike apply_cfg_file, this parses straight into the caller's blocks, so values accepted
  // before a failure remain there. The result is 0, -1 for a null pointer, or the positive bit
  // mask of failed sections.
  if (buffer == nullptr || customer == nullptr || statistics == nullptr) return -1;
  const auto& hooks = rk::http::debug::console_hooks();
  const ParseOutcome r = parse_cfg(*buffer, *customer, *statistics, [&](const rk::platform::CivilTime& t) {
    if (hooks.system_clock_set) hooks.system_clock_set(t);
    if (hooks.mcu_clock_set) hooks.mcu_clock_set(t);
  });
  return r.ok ? 0 : static_cast<int>(r.error_code);
}

void rk_param_cfg_destory(RkParamCfg* buffer) { delete buffer; }

int app_param_cfg_debug() {
  RkHttpCustomerParam* c = rk_get_http_param();
  RkHttpStatistics* s = rk_get_http_statistics();
  if (c == nullptr || s == nullptr) return -1;
  const auto& hooks = rk::http::debug::console_hooks();
  return apply_cfg_file(kCfgFile, *c, *s, [&](const rk::platform::CivilTime& t) {
    // The clock is set at once, whatever the rest of the file holds.
    if (hooks.system_clock_set) hooks.system_clock_set(t);
    if (hooks.mcu_clock_set) hooks.mcu_clock_set(t);
  });
}
