/*
 * Describes every persisted block as a table of named fields, and reads, changes and prints blocks
 * through those tables rather than through the structs. A caller picks a table with layout_for,
 * finds an entry by name with find_field, and passes it with the raw bytes to field_text or
 * set_field. The tables and the byte helpers hold no changing state; the block always belongs to
 * the caller. Changing a field does not renew the checksum, so a changed block still has to be
 * sealed before it is written.
 */
#include "rk_param_fields.h"

#include <algorithm>

#include <charconv>
#include <cstring>

#include "rk_param_layout.h"

namespace rk::param {
namespace {

// Offset and width come from the struct itself, so a moved or resized member stays in step with
// its entry. The kind and the range are written by hand and have to be changed together with the
// member's type.
#define RK_NUM(T, field, kind, lo, hi) Field{#field, offsetof(T, field), sizeof(T::field), FieldKind::kind, lo, hi}
// The name is passed separately so that the time macros below can assemble it. The decltype form
// also covers array elements: for BatchTimeHour[2] it yields the element's type, so the width is
// that of one element and not of the array.
#define RK_NUM_AS(T, name, field, kind, lo, hi) Field{name, offsetof(T, field), sizeof(decltype(T::field)), FieldKind::kind, lo, hi}
#define RK_TEXT(T, field) Field{#field, offsetof(T, field), sizeof(T::field), FieldKind::text}
// The trailing true sets the secret flag, which makes field_text print the mask in place of the
// value when masking is asked for. Setting the field works as for any other text.
#define RK_SECRET(T, field) Field{#field, offsetof(T, field), sizeof(T::field), FieldKind::text, 0, 0, true}
// The last flag marks the field as computed: it is printed like the others, but set_field refuses
// it, because a save stamps or recalculates these values.
#define RK_HEADER(T, field, kind) Field{#field, offsetof(T, field), sizeof(T::field), FieldKind::kind, 0, 0, false, true}

#define RK_BOOL(T, field) RK_NUM(T, field, u8, 0, 1)
#define RK_BYTE(T, field) RK_NUM(T, field, u8, 0, 255)

// One record becomes three entries: RK_HMS(P, WorkTime1Start) gives "WorkTime1Start.Hour",
// "WorkTime1Start.Min" and "WorkTime1Start.Sec", each with its own clock range.
#define RK_HMS(T, rec)                                  \
  RK_NUM_AS(T, #rec ".Hour", rec.Hour, u8, 0, 23),      \
      RK_NUM_AS(T, #rec ".Min", rec.Min, u8, 0, 59),    \
      RK_NUM_AS(T, #rec ".Sec", rec.Sec, u8, 0, 59)
#define RK_HM(T, rec) RK_NUM_AS(T, #rec ".Hour", rec.Hour, u8, 0, 23), RK_NUM_AS(T, #rec ".Min", rec.Min, u8, 0, 59)

using P = RkCustomerParam;
// The order here is the order of the printed output, and the names are the keys find_field
// matches, so they must stay unique and stable for whoever uses them. The ranges are applied by
// set_field; loading a file checks the magic but not the ranges, so a stored value may lie outside
// them.
constexpr Field kMqttParam[] = {
    RK_HEADER(P, magic, magic),
    RK_HEADER(P, fw_size, u32),
    RK_HEADER(P, crc32, u32),
    RK_NUM(P, CamMode, u8, 0, 2),
    RK_NUM(P, ImgSize, u8, 0, 5),
    RK_NUM(P, Multishot, u8, 1, 5),
    RK_NUM(P, MultishotInterval, u8, 0, 3),
    RK_NUM(P, VideoSize, u8, 0, 2),
    RK_NUM(P, VideoLenth, u8, 5, 20),
    RK_NUM(P, VideoOptions, u8, 0, 2),
    RK_BOOL(P, VideoFps),
    RK_BOOL(P, FlashLed),
    RK_BOOL(P, SdLoop),
    RK_BOOL(P, BatteryType),
    RK_BOOL(P, DebugMode),
    RK_NUM(P, NightMode, u8, 0, 2),
    RK_NUM(P, Zoom, u8, 1, 250),
    RK_BYTE(P, LightFreq),
    RK_NUM(P, SendPicSize, u8, 0, 2),
    RK_BOOL(P, VideoH265),
    RK_BYTE(P, LedStrength),
    RK_BOOL(P, AutoOperatorFlag),
    RK_NUM(P, TimeZone, s8, -128, 127),
    RK_BYTE(P, TimeZoneSign),
    RK_NUM(P, TimeZoneH, s8, -128, 127),
    RK_BYTE(P, TimeZoneM),
    RK_NUM(P, PirSensitivity, u8, 0, 9),
    RK_BYTE(P, DigitPirSensitivity),
    RK_BYTE(P, DigitPirConfig),
    RK_BYTE(P, DigitPirWindow),
    RK_BOOL(P, CamName),
    RK_BOOL(P, PirSwitch),
    RK_BOOL(P, PirDelaySwitch),
    RK_BOOL(P, TimelapseSwitch),
    RK_BOOL(P, WorkTime1Switch),
    RK_BOOL(P, WorkTime2Switch),
    RK_BOOL(P, PwdSwitch),
    RK_BOOL(P, StampSwitch),
    RK_BOOL(P, AutoOffSwitch),
    RK_NUM(P, DailyReportDebugMins, u8, 0, 59),
    RK_HMS(P, WorkTime1Start),
    RK_HMS(P, WorkTime1Stop),
    RK_HMS(P, WorkTime2Start),
    RK_HMS(P, WorkTime2Stop),
    RK_HMS(P, TimelapseTime),
    RK_HMS(P, PirDelayTime),
    RK_HM(P, DailyReportTime1),
    RK_HM(P, DailyReportTime2),
    RK_NUM_AS(P, "BatchTimeHour[0]", BatchTimeHour[0], u8, 0, 23),
    RK_NUM_AS(P, "BatchTimeHour[1]", BatchTimeHour[1], u8, 0, 23),
    RK_NUM_AS(P, "BatchTimeHour[2]", BatchTimeHour[2], u8, 0, 23),
    RK_NUM_AS(P, "BatchTimeHour[3]", BatchTimeHour[3], u8, 0, 23),
    RK_NUM_AS(P, "BatchTimeMinute[0]", BatchTimeMinute[0], u8, 0, 59),
    RK_NUM_AS(P, "BatchTimeMinute[1]", BatchTimeMinute[1], u8, 0, 59),
    RK_NUM_AS(P, "BatchTimeMinute[2]", BatchTimeMinute[2], u8, 0, 59),
    RK_NUM_AS(P, "BatchTimeMinute[3]", BatchTimeMinute[3], u8, 0, 59),
    RK_BOOL(P, GpsSwitch),
    RK_BYTE(P, GpsSendType),
    RK_BOOL(P, DateAuto),
    RK_NUM(P, DateStyle, u8, 0, 2),
    RK_NUM(P, RemoteControl, u8, 0, 2),
    RK_BOOL(P, GprsFlag),
    RK_BOOL(P, PicUponDailyReport),
    RK_NUM(P, UploadSwitch, u8, 0, 3),
    RK_NUM(P, SendMaxNum, u8, 0, 50),
    RK_NUM(P, SendMode, u8, 0, 2),
    RK_BOOL(P, SendMultishot),
    RK_BOOL(P, VerizonPriority),
    RK_NUM(P, LogLevel, u8, 0, 3),
    RK_NUM_AS(P, "LogModSwitch[0]", LogModSwitch[0], u8, 0, 1),
    RK_NUM_AS(P, "LogModSwitch[1]", LogModSwitch[1], u8, 0, 1),
    RK_NUM_AS(P, "LogModSwitch[2]", LogModSwitch[2], u8, 0, 1),
    RK_NUM_AS(P, "LogModSwitch[3]", LogModSwitch[3], u8, 0, 1),
    RK_NUM_AS(P, "LogModSwitch[4]", LogModSwitch[4], u8, 0, 1),
    RK_NUM_AS(P, "LogModSwitch[5]", LogModSwitch[5], u8, 0, 1),
    RK_NUM_AS(P, "LogModSwitch[6]", LogModSwitch[6], u8, 0, 1),
    RK_NUM_AS(P, "LogModSwitch[7]", LogModSwitch[7], u8, 0, 1),
    RK_NUM_AS(P, "LogModSwitch[8]", LogModSwitch[8], u8, 0, 1),
    RK_NUM_AS(P, "LogModSwitch[9]", LogModSwitch[9], u8, 0, 1),
    RK_TEXT(P, FtpIP),
    RK_TEXT(P, FtpPort),
    RK_TEXT(P, FtpUsername),
    RK_SECRET(P, FtpPassword),
    RK_TEXT(P, CameraNameStr),
    Field{"CameraPwdStr", offsetof(P, CameraPwdStr), sizeof(P::CameraPwdStr), FieldKind::text, 0, 0, true, false, TextRule::digits6_or_empty},
    RK_SECRET(P, WifiApPWD),
    RK_TEXT(P, OperatorCode),
    RK_TEXT(P, ApnGPRS),
    RK_TEXT(P, ApnUsername),
    RK_SECRET(P, ApnPassword),
    RK_TEXT(P, ICCID),
    RK_TEXT(P, IMEI),
    RK_TEXT(P, ModuleVersion),
    RK_TEXT(P, ModuleSubversion),
    RK_TEXT(P, Latitude),
    RK_TEXT(P, Longitude),
    RK_BOOL(P, QLogSwitch),
    RK_BYTE(P, SimOtaCount),
    RK_BYTE(P, SimRplmnCleanCount),
    RK_HEADER(P, checksum, u32),
};

using S = RkStatistics;
// No entry is marked as computed, since this block carries no magic or checksum; even the loaded
// byte can be set by name. Month and day accept 0 because a cleared block holds 0 there.
constexpr Field kMqttStats[] = {
    RK_BYTE(S, loaded),
    RK_BYTE(S, DrNum),
    RK_NUM(S, Year, u16, 0, 65535),
    RK_NUM(S, month, u16, 0, 12),
    RK_NUM(S, day, u16, 0, 31),
    RK_NUM(S, TriggerTimes, u16, 0, 65535),
    RK_BYTE(S, SubscribeSendCnt),
    RK_BYTE(S, SubVideoSendCnt),
    RK_BYTE(S, SendBatchAgain),
    RK_BYTE(S, DailyReportAgain),
    RK_NUM(S, SendPicDayCnt, u16, 0, 65535),
    RK_NUM(S, SendDailyCnt, u16, 0, 65535),
    RK_NUM(S, SendDailyThumbCnt, u16, 0, 65535),
    RK_NUM(S, SendSuccessThumbCnt, u16, 0, 65535),
    RK_NUM(S, SendDailyOriginalCnt, u16, 0, 65535),
    RK_NUM(S, SendSuccessOriginalCnt, u16, 0, 65535),
    RK_NUM(S, SendDailyVideoCnt, u16, 0, 65535),
    RK_NUM(S, SendSuccessVideoCnt, u16, 0, 65535),
    RK_NUM(S, SendThumbTotalTime, u32, 0, 4294967295LL),
    RK_NUM(S, SendOriginalTotalTime, u32, 0, 4294967295LL),
    RK_NUM(S, SendVideoTotalTime, u32, 0, 4294967295LL),
    RK_NUM(S, SdTotalFile, u16, 0, 65535),
    RK_NUM(S, SendDailyFailCnt, u16, 0, 65535),
    RK_NUM(S, SendDailyTimeoutCnt, u16, 0, 65535),
    RK_NUM(S, SynParamFlag, u16, 0, 65535),
    RK_TEXT(S, OldFileStr),
    RK_NUM(S, GpsSendFlag, u16, 0, 65535),
    RK_NUM_AS(S, "ResetCounters[0]", ResetCounters[0], u32, 0, 4294967295LL),
    RK_NUM_AS(S, "ResetCounters[1]", ResetCounters[1], u32, 0, 4294967295LL),
    RK_NUM_AS(S, "ResetCounters[2]", ResetCounters[2], u32, 0, 4294967295LL),
    RK_NUM_AS(S, "ResetCounters[3]", ResetCounters[3], u32, 0, 4294967295LL),
    RK_NUM_AS(S, "ResetCounters[4]", ResetCounters[4], u32, 0, 4294967295LL),
    RK_BYTE(S, cardErrAlarmFlag),
    RK_BYTE(S, CardErrCnt),
    RK_BYTE(S, KeepAliveErrorNum),
};

// The parts are two bytes wide in trailcam-http, unlike the single bytes of RK_HMS, so the two
// macros cannot be exchanged.
#define RK_HTTP_HMS(T, rec)                                 \
  RK_NUM_AS(T, #rec ".Hour", rec.Hour, u16, 0, 23),         \
      RK_NUM_AS(T, #rec ".Min", rec.Min, u16, 0, 59),       \
      RK_NUM_AS(T, #rec ".Sec", rec.Sec, u16, 0, 59)

using HP = RkHttpCustomerParam;
// Most ranges span the whole byte, so CamMode=200 is accepted here while the trailcam-mqtt table
// stops at 2. DailyReportInterval is a duration and not a time of day: its factory value of 24
// hours would fail a 0..23 limit.
constexpr Field kHttpParam[] = {
    RK_BYTE(HP, CamMode),
    RK_BYTE(HP, ImgSize),
    RK_BYTE(HP, VideoSize),
    RK_BYTE(HP, VideoLenth),
    RK_BYTE(HP, NightMode),
    RK_BYTE(HP, Multishot),
    RK_BYTE(HP, MultishotInterval),
    RK_BYTE(HP, FlashLed),
    RK_BYTE(HP, PirSensitivity),
    RK_BYTE(HP, PirDelaySwitch),
    RK_BYTE(HP, TimelapseSwitch),
    RK_BYTE(HP, WorkTime1Switch),
    RK_BYTE(HP, WorkTime2Switch),
    RK_BYTE(HP, PirSwitch),
    RK_BYTE(HP, DailyReportSwitch),
    RK_BYTE(HP, SdLoop),
    RK_BYTE(HP, DigitPirLevel),
    RK_BYTE(HP, GprsMode),
    RK_BYTE(HP, SendMaxNum),
    RK_BYTE(HP, BatteryType),
    RK_BYTE(HP, StampSwitch),
    RK_BYTE(HP, DateStyle),
    RK_BYTE(HP, DebugMode),
    RK_NUM(HP, TimeZone, s8, -128, 127),
    RK_BYTE(HP, TimeZoneswitch),
    RK_NUM(HP, DefaultYear, u16, 0, 65535),
    RK_BYTE(HP, FirstUpdateFlag),
    RK_BYTE(HP, GPSFlag),
    RK_BYTE(HP, GPSalarm),
    RK_BYTE(HP, GPSEnterResetModeFlag),
    RK_BYTE(HP, GPSWaitRestartFlag),
    RK_BYTE(HP, GPSMapeUpdateFlag),
    RK_BYTE(HP, GPSAntitheftFlag),
    RK_HTTP_HMS(HP, TimelapseTime),
    RK_HTTP_HMS(HP, WorkTime1Start),
    RK_HTTP_HMS(HP, WorkTime1Stop),
    RK_HTTP_HMS(HP, WorkTime2Start),
    RK_HTTP_HMS(HP, WorkTime2Stop),
    RK_HTTP_HMS(HP, PirDelayTime),
    RK_NUM_AS(HP, "DailyReportInterval.Hour", DailyReportInterval.Hour, u16, 0, 65535),
    RK_NUM_AS(HP, "DailyReportInterval.Min", DailyReportInterval.Min, u16, 0, 59),
    RK_TEXT(HP, Latitude),
    RK_TEXT(HP, Longitude),
    RK_BYTE(HP, QlogSwitch),
    RK_HEADER(HP, checksum, u32),
};

using HS = RkHttpStatistics;
// The u32 limits are compared as 64-bit numbers, so both -1 and 4294967296 are recognised as out
// of range instead of wrapping into a valid value.
constexpr Field kHttpStats[] = {
    RK_NUM(HS, GpsTimeoutCnt, u16, 0, 65535),
    RK_NUM(HS, SendPicDayCnt, u16, 0, 65535),
    RK_NUM(HS, StoredMediaCnt, u16, 0, 65535),
    RK_BYTE(HS, GpsFailCnt),
    RK_BYTE(HS, SimServiceFlag),
    RK_BYTE(HS, SimAutoType),
    RK_TEXT(HS, ApnGPRS),
    RK_TEXT(HS, ApnUsername),
    RK_SECRET(HS, ApnPassword),
    RK_TEXT(HS, ServiceProvider),
    RK_TEXT(HS, WebIP),
    RK_NUM(HS, WebPort, u16, 0, 65535),
    RK_TEXT(HS, IMEI),
    RK_TEXT(HS, SimID),
    RK_TEXT(HS, ModuleVersion),
    RK_TEXT(HS, ModuleSubversion),
    RK_TEXT(HS, GpsInfo),
    RK_TEXT(HS, Latitude),
    RK_TEXT(HS, Longitude),
    RK_TEXT(HS, BindAccount),
    RK_SECRET(HS, Token),
    RK_TEXT(HS, AliveIp),
    RK_TEXT(HS, Uuid),
    RK_BYTE(HS, PowerOnType),
    RK_NUM(HS, FcTemper, s8, -128, 127),
    RK_BYTE(HS, BatRemainCap),
    RK_NUM_AS(HS, "ServiceDate.Year", ServiceDate.Year, u16, 0, 65535),
    RK_NUM_AS(HS, "ServiceDate.Month", ServiceDate.Month, u16, 0, 12),
    RK_NUM_AS(HS, "ServiceDate.Day", ServiceDate.Day, u16, 0, 31),
    RK_NUM_AS(HS, "ServiceDate.Hour", ServiceDate.Hour, u16, 0, 23),
    RK_NUM_AS(HS, "ServiceDate.Min", ServiceDate.Min, u16, 0, 59),
    RK_NUM_AS(HS, "ServiceDate.Sec", ServiceDate.Sec, u16, 0, 59),
    RK_NUM(HS, TimeZoneOffset, s32, -86400, 86400),
    RK_NUM(HS, OtaStart, u32, 0, 4294967295LL),
    RK_NUM(HS, OtaEnd, u32, 0, 4294967295LL),
    RK_NUM(HS, OtaTotal, u32, 0, 4294967295LL),
    RK_HEADER(HS, checksum, u32),
};

// layout_for picks an entry by its position, so this order is fixed: trailcam-mqtt before
// trailcam-http, and parameters before statistics within each.
const Layout kLayouts[] = {
    {"trailcam-mqtt parameters", RK_PARAM_SIZE, kMqttParam},
    {"trailcam-mqtt statistics", RK_STAT_SIZE, kMqttStats},
    {"trailcam-http parameters", RK_HTTP_PARAM_SIZE, kHttpParam},
    {"trailcam-http statistics", RK_HTTP_STAT_SIZE, kHttpStats},
};

// Assembles the number byte by byte, lowest first, so neither alignment nor the host's byte order
// matters: 2C 01 gives 0x2C + (0x01 << 8) = 300. The result is not sign-extended; field_number
// does that for the signed kinds. The caller has checked the bounds.
int64_t read_le(std::span<const uint8_t> b, size_t off, size_t width) {
  uint64_t v = 0;
  // Each byte is widened before the shift, because shifting it as a plain int would fail for the
  // upper bytes of wide fields.
  for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(b[off + i]) << (8 * i);
  return static_cast<int64_t>(v);
}

// Keeps only the lowest bytes of the value, so the range must have been checked before. Negative
// numbers are stored in two's complement: -3600 in four bytes becomes F0 F1 FF FF.
void write_le(std::span<uint8_t> b, size_t off, size_t width, int64_t value) {
  const auto v = static_cast<uint64_t>(value);
  for (size_t i = 0; i < width; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The view ends at the first NUL or at the field's width, so a text without a terminator never
// runs into the next field. It points into the block and is valid only as long as the block is.
std::string_view text_of(const Field& f, std::span<const uint8_t> b) {
  const char* p = reinterpret_cast<const char*>(b.data() + f.offset);
  size_t n = 0;
  while (n < f.width && p[n] != '\0') ++n;
  return {p, n};
}

void json_escape(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          // Texts in the blocks are ASCII; anything else is shown as an escaped byte so the
          // output stays valid JSON whatever the file holds.
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

}  // namespace

const Layout& layout_for(Edition edition, BlockKind block) {
  // For example, trailcam-http statistics give 2 + 1 = 3, the last table.
  const size_t i = (edition == Edition::http ? 2 : 0) + (block == BlockKind::stats ? 1 : 0);
  return kLayouts[i];
}

// The match is exact, including case and any index or part, as in "LogModSwitch[3]" or
// "PirDelayTime.Sec". The result points into the layout's table, or is null for an unknown name.
const Field* find_field(const Layout& layout, std::string_view name) {
  for (const Field& f : layout.fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Gives no value for texts and the magic, or when the block ends before the field does.
std::optional<int64_t> field_number(const Field& f, std::span<const uint8_t> b) {
  if (f.offset + f.width > b.size()) return std::nullopt;
  switch (f.kind) {
    case FieldKind::u8:
    case FieldKind::u16:
    case FieldKind::u32: return read_le(b, f.offset, f.width);
    // The cast restores the sign: the byte FB reads as -5, not 251.
    case FieldKind::s8: return static_cast<int8_t>(b[f.offset]);
    case FieldKind::s32: return static_cast<int32_t>(static_cast<uint32_t>(read_le(b, f.offset, 4)));
    case FieldKind::text:
    case FieldKind::magic: return std::nullopt;
  }
  return std::nullopt;
}

// Repairs the block in place and returns how many texts had to be cut, 0 when all were already
// terminated. The magic is left alone, as it is compared at full width and needs no terminator.
size_t terminate_texts(const Layout& layout, std::span<uint8_t> block) {
  size_t cut = 0;
  for (const Field& f : layout.fields) {
    // Fields that reach past the end of a short block are skipped rather than written outside it.
    if (f.kind != FieldKind::text || f.width == 0 || f.offset + f.width > block.size()) continue;
    const auto field = block.subspan(f.offset, f.width);
    if (std::find(field.begin(), field.end(), uint8_t{0}) != field.end()) continue;
    // The last character gives way to the terminator, so a full 8-byte "ABCDEFGH" becomes
    // "ABCDEFG".
    field.back() = 0;
    ++cut;
  }
  return cut;
}

std::string field_text(const Field& f, std::span<const uint8_t> b, bool mask) {
  if (f.offset + f.width > b.size()) return {};
  if (f.kind == FieldKind::text || f.kind == FieldKind::magic) {
    std::string_view t = text_of(f, b);
    // An empty secret is shown as empty, so the output still tells whether one is set.
    if (mask && f.secret && !t.empty()) return std::string(kMask);
    return std::string(t);
  }
  // The value is present here because the bounds were checked and both kinds without a number
  // returned above. A new non-numeric kind would have to be handled before this line.
  return std::to_string(*field_number(f, b));
}

// Every check runs before the first write, so a refused value leaves the block unchanged. On
// success only the field's own bytes change, and *why is left as it was.
bool set_field(const Field& f, std::span<uint8_t> b, std::string_view value, std::string* why) {
  auto refuse = [why](std::string text) {
    if (why != nullptr) *why = std::move(text);
    return false;
  };
  if (f.offset + f.width > b.size()) return refuse("the block is too short");
  if (f.computed) return refuse(std::string(f.name) + " is computed by the save and cannot be set");
  if (f.kind == FieldKind::text) {
    // One byte is kept for the terminator; an empty value is allowed and clears the field.
    if (value.size() > f.width - 1) {
      return refuse(std::string(f.name) + " holds at most " + std::to_string(f.width - 1) + " characters");
    }
    // Readers stop at the first NUL, so the part behind an embedded one would be stored but never
    // seen.
    if (value.find('\0') != std::string_view::npos) return refuse(std::string(f.name) + " cannot hold a NUL character");
    if (f.rule == TextRule::digits6_or_empty && !value.empty()) {
      const bool digits = value.size() == 6 && value.find_first_not_of("0123456789") == std::string_view::npos;
      if (!digits) return refuse(std::string(f.name) + " must be six digits");
    }
    // The whole field is cleared first: writing "ab" over "secret" would otherwise read back as
    // "abcret", and even hidden leftovers would count in the checksum.
    std::memset(b.data() + f.offset, 0, f.width);
    std::memcpy(b.data() + f.offset, value.data(), value.size());
    return true;
  }
  int64_t v = 0;
  const char* first = value.data();
  const char* last = value.data() + value.size();
  auto [ptr, ec] = std::from_chars(first, last, v);
  // from_chars stops at the first character it cannot use, so comparing ptr with the end rejects
  // "12x". It accepts neither leading blanks nor a plus sign, and a number beyond 64 bits is
  // reported through ec.
  if (value.empty() || ec != std::errc() || ptr != last) return refuse(std::string(f.name) + " needs a whole number, not \"" + std::string(value) + "\"");
  if (v < f.min || v > f.max) {
    return refuse(std::string(f.name) + "=" + std::string(value) + " is out of range " + std::to_string(f.min) + ".." + std::to_string(f.max));
  }
  write_le(b, f.offset, f.width, v);
  return true;
}

// Prints one name=value line per field in table order, with secrets hidden when mask is set.
std::string show_lines(const Layout& layout, std::span<const uint8_t> block, bool mask) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const Field& f : layout.fields) {
    out.append(f.name).append("=");
    // A text from the file is shown byte by byte; control and non-ASCII bytes as \xNN so
    // one field stays one line.
    for (unsigned char c : field_text(f, block, mask)) {
      // The backslash is escaped too, as \x5c, so a text that really contains the characters \x41
      // cannot be mistaken for an escaped byte.
      if (c < 0x20 || c >= 0x7f || c == '\\') {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
    }
    out.append("\n");
  }
  return out;
}

// Produces a single JSON object in table order. Texts and the magic are quoted and escaped, while
// numbers stand bare, so a reader gets them as JSON numbers.
std::string show_json(const Layout& layout, std::span<const uint8_t> block, bool mask) {
  std::string out = "{";
  bool first = true;
  for (const Field& f : layout.fields) {
    if (!first) out += ",";
    first = false;
    out += "\"";
    json_escape(out, f.name);
    out += "\":";
    if (f.kind == FieldKind::text || f.kind == FieldKind::magic) {
      out += "\"";
      json_escape(out, field_text(f, block, mask));
      out += "\"";
    } else {
      out += field_text(f, block, mask);
    }
  }
  out += "}\n";
  return out;
}

}  // namespace rk::param
