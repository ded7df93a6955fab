// The persisted blocks of both editions, byte for byte as they lie in their files
// (little-endian, no padding beyond the reserved bytes listed). Every offset is checked at
// compile time below; the field tables (rk_param_fields.h) are built from the same
// offsets, so the tools and the program cannot drift apart.
//
//   trailcam-mqtt: RkCustomerParam (608 bytes, "/misc/rkSysParm.bin"),
//                  RkStatistics (100 bytes, on the card)
//   trailcam-http: RkHttpCustomerParam (224 bytes, "/misc/rkSysParm.bin"),
//                  RkHttpStatistics (1220 bytes, "/mnt/mmc/DCIM/THUMB/rkStatisticsParm.bin")
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// Fixes the in-memory form of the four persisted blocks so that a block can be copied to or from
// its file as raw bytes, with no field-by-field conversion. That works only if the byte order
// matches and the compiler adds no hidden padding, so reserved arrays fill the gaps by name and
// static assertions pin offsets and total sizes. Each section gives the time records first, then
// the structs that embed them, followed by their checks. A new field has to come out of reserved
// bytes; otherwise the later offsets move and the build stops.
static_assert(std::endian::native == std::endian::little, "the blocks are stored in the board's little-endian order");

// ---------------------------------------------------------------- trailcam-mqtt

// Time of day inside the parameter block: hour, minute, second and five reserved bytes.
struct RkParamTime {
  // Single bytes throughout, so the record has alignment 1 and can start at any offset.
  // WorkTime1Start begins at 54: hour at 54, minute at 55, second at 56, reserved 57..61, and the
  // next record at 62.
  uint8_t Hour;
  uint8_t Min;
  uint8_t Sec;
  uint8_t reserved[5];
};
// Seven of these records follow each other in the parameter block, so one extra byte here would
// shift the last of them by six.
static_assert(sizeof(RkParamTime) == 8);

// The second daily-report time has only four bytes.
struct RkParamShortTime {
  uint8_t Hour;
  uint8_t Min;
  uint8_t reserved[2];
};
// Starting at 110, these four bytes end at 113 and put BatchTimeHour at 114.
static_assert(sizeof(RkParamShortTime) == 4);

// The last field starts at 604 and takes 4 bytes, which gives 608.
inline constexpr size_t RK_PARAM_SIZE = 608;
// Spelled out character by character because a string literal would need a fifth byte for its NUL.
// Compare it by length, not as a C string.
inline constexpr char RK_PARAM_MAGIC[4] = {'F', 'C', 'D', 'A'};

// The 32-bit members sit at 4, 8 and 604, all multiples of 4, and the rest are bytes or byte
// arrays. This is why the struct needs no packing directive.
struct RkCustomerParam {
  char magic[4];  // "FCDA", no terminator
  uint32_t fw_size;
  uint32_t crc32;  // CRC-32 of bytes 12..607 after a reset, 128 after a save; non-zero = loaded
  uint8_t CamMode;
  uint8_t ImgSize;
  uint8_t Multishot;
  uint8_t MultishotInterval;
  uint8_t VideoSize;
  uint8_t VideoLenth;
  uint8_t VideoOptions;
  uint8_t VideoFps;
  uint8_t FlashLed;
  uint8_t SdLoop;
  uint8_t BatteryType;
  uint8_t DebugMode;
  uint8_t NightMode;
  uint8_t Zoom;
  uint8_t LightFreq;
  uint8_t SendPicSize;
  uint8_t VideoH265;
  uint8_t LedStrength;
  uint8_t AutoOperatorFlag;
  // Signed, so that zones west of UTC can be held: -5 is stored as the byte 251 and reads back as
  // -5. TimeZoneH is signed for the same reason, while TimeZoneM is not.
  int8_t TimeZone;
  uint8_t TimeZoneSign;
  int8_t TimeZoneH;
  uint8_t TimeZoneM;
  uint8_t PirSensitivity;
  uint8_t DigitPirSensitivity;
  uint8_t DigitPirConfig;
  uint8_t DigitPirWindow;
  uint8_t CamName;
  uint8_t PirSwitch;
  uint8_t PirDelaySwitch;
  uint8_t TimelapseSwitch;
  uint8_t WorkTime1Switch;
  uint8_t WorkTime2Switch;
  uint8_t PwdSwitch;
  uint8_t StampSwitch;
  uint8_t AutoOffSwitch;
  uint8_t DailyReportDebugMins;
  // The number in a reserved name is its first offset. These bytes fill 49..53 and are the place
  // to take a new one-byte setting from, with the array shortened and renamed to match.
  uint8_t reserved49[5];
  RkParamTime WorkTime1Start;
  RkParamTime WorkTime1Stop;
  RkParamTime WorkTime2Start;
  RkParamTime WorkTime2Stop;
  RkParamTime TimelapseTime;
  RkParamTime PirDelayTime;
  RkParamTime DailyReportTime1;
  RkParamShortTime DailyReportTime2;
  // Hours and minutes lie in two separate runs here, 114..117 and 118..121, not side by side as in
  // RkParamTime.
  uint8_t BatchTimeHour[4];
  uint8_t BatchTimeMinute[4];
  uint8_t GpsSwitch;
  uint8_t GpsSendType;
  uint8_t DateAuto;
  uint8_t DateStyle;
  uint8_t RemoteControl;
  uint8_t GprsFlag;
  uint8_t PicUponDailyReport;
  uint8_t UploadSwitch;
  uint8_t SendMaxNum;
  uint8_t SendMode;
  uint8_t SendMultishot;
  uint8_t VerizonPriority;
  uint8_t LogLevel;
  // Ten separate bytes at 135..144. The start is odd, so a wider element type would bring in
  // padding and move the texts behind it.
  uint8_t LogModSwitch[10];
  // Texts have fixed widths and share them with their terminator, so 40 bytes hold at most 39
  // characters. A longer value has to be refused or cut, or it would run into the next field.
  char FtpIP[40];
  char FtpPort[5];
  char FtpUsername[40];
  char FtpPassword[40];
  char CameraNameStr[13];
  // Seven bytes: six characters and the terminator.
  char CameraPwdStr[7];
  char WifiApPWD[32];
  char OperatorCode[8];
  char ApnGPRS[40];
  char ApnUsername[40];
  char ApnPassword[20];
  char ICCID[22];
  // An IMEI has 15 digits, so 16 bytes hold it with its terminator.
  char IMEI[16];
  char ModuleVersion[50];
  char ModuleSubversion[50];
  char Latitude[16];
  char Longitude[16];
  uint8_t QLogSwitch;
  uint8_t SimOtaCount;
  uint8_t SimRplmnCleanCount;
  // Brings the checksum to 604. Without this member the compiler would insert an unnamed byte at
  // the same place, whose value is not guaranteed, though the sum covers it.
  uint8_t reserved603;
  // The largest possible sum is 604 x 255 = 154020, which cannot overflow 32 bits but would not
  // fit in 16.
  uint32_t checksum;  // sum of the unsigned bytes 0..603
};

// Turns one table row into a compile-time check whose message names the field, for example
// "RkCustomerParam.fw_size offset". It is undefined again at the end so that the short name does
// not leak into files that include this one.
#define RK_AT(type, field, off) static_assert(offsetof(type, field) == (off), #type "." #field " offset")
// The first member needs no row, because a standard-layout struct starts with it at offset 0.
RK_AT(RkCustomerParam, fw_size, 4);
RK_AT(RkCustomerParam, crc32, 8);
RK_AT(RkCustomerParam, CamMode, 12);
RK_AT(RkCustomerParam, ImgSize, 13);
RK_AT(RkCustomerParam, Multishot, 14);
RK_AT(RkCustomerParam, MultishotInterval, 15);
RK_AT(RkCustomerParam, VideoSize, 16);
RK_AT(RkCustomerParam, VideoLenth, 17);
RK_AT(RkCustomerParam, VideoOptions, 18);
RK_AT(RkCustomerParam, VideoFps, 19);
RK_AT(RkCustomerParam, FlashLed, 20);
RK_AT(RkCustomerParam, SdLoop, 21);
RK_AT(RkCustomerParam, BatteryType, 22);
RK_AT(RkCustomerParam, DebugMode, 23);
RK_AT(RkCustomerParam, NightMode, 24);
RK_AT(RkCustomerParam, Zoom, 25);
RK_AT(RkCustomerParam, LightFreq, 26);
RK_AT(RkCustomerParam, SendPicSize, 27);
RK_AT(RkCustomerParam, VideoH265, 28);
RK_AT(RkCustomerParam, LedStrength, 29);
RK_AT(RkCustomerParam, AutoOperatorFlag, 30);
RK_AT(RkCustomerParam, TimeZone, 31);
RK_AT(RkCustomerParam, TimeZoneSign, 32);
RK_AT(RkCustomerParam, TimeZoneH, 33);
RK_AT(RkCustomerParam, TimeZoneM, 34);
RK_AT(RkCustomerParam, PirSensitivity, 35);
RK_AT(RkCustomerParam, DigitPirSensitivity, 36);
RK_AT(RkCustomerParam, DigitPirConfig, 37);
RK_AT(RkCustomerParam, DigitPirWindow, 38);
RK_AT(RkCustomerParam, CamName, 39);
RK_AT(RkCustomerParam, PirSwitch, 40);
RK_AT(RkCustomerParam, PirDelaySwitch, 41);
RK_AT(RkCustomerParam, TimelapseSwitch, 42);
RK_AT(RkCustomerParam, WorkTime1Switch, 43);
RK_AT(RkCustomerParam, WorkTime2Switch, 44);
RK_AT(RkCustomerParam, PwdSwitch, 45);
RK_AT(RkCustomerParam, StampSwitch, 46);
RK_AT(RkCustomerParam, AutoOffSwitch, 47);
RK_AT(RkCustomerParam, DailyReportDebugMins, 48);
// 49 + 5 = 54, the start of the first time record.
RK_AT(RkCustomerParam, reserved49, 49);
// From here the rows step by 8, the size of RkParamTime, up to 102 + 8 = 110.
RK_AT(RkCustomerParam, WorkTime1Start, 54);
RK_AT(RkCustomerParam, WorkTime1Stop, 62);
RK_AT(RkCustomerParam, WorkTime2Start, 70);
RK_AT(RkCustomerParam, WorkTime2Stop, 78);
RK_AT(RkCustomerParam, TimelapseTime, 86);
RK_AT(RkCustomerParam, PirDelayTime, 94);
RK_AT(RkCustomerParam, DailyReportTime1, 102);
RK_AT(RkCustomerParam, DailyReportTime2, 110);
RK_AT(RkCustomerParam, BatchTimeHour, 114);
RK_AT(RkCustomerParam, BatchTimeMinute, 118);
RK_AT(RkCustomerParam, GpsSwitch, 122);
RK_AT(RkCustomerParam, GpsSendType, 123);
RK_AT(RkCustomerParam, DateAuto, 124);
RK_AT(RkCustomerParam, DateStyle, 125);
RK_AT(RkCustomerParam, RemoteControl, 126);
RK_AT(RkCustomerParam, GprsFlag, 127);
RK_AT(RkCustomerParam, PicUponDailyReport, 128);
RK_AT(RkCustomerParam, UploadSwitch, 129);
RK_AT(RkCustomerParam, SendMaxNum, 130);
RK_AT(RkCustomerParam, SendMode, 131);
RK_AT(RkCustomerParam, SendMultishot, 132);
RK_AT(RkCustomerParam, VerizonPriority, 133);
RK_AT(RkCustomerParam, LogLevel, 134);
RK_AT(RkCustomerParam, LogModSwitch, 135);
// The text rows check the widths as well: 145 + 40 = 185 for the port, then 185 + 5 = 190 for the
// user name. Widening one text breaks every row after it.
RK_AT(RkCustomerParam, FtpIP, 145);
RK_AT(RkCustomerParam, FtpPort, 185);
RK_AT(RkCustomerParam, FtpUsername, 190);
RK_AT(RkCustomerParam, FtpPassword, 230);
RK_AT(RkCustomerParam, CameraNameStr, 270);
RK_AT(RkCustomerParam, CameraPwdStr, 283);
RK_AT(RkCustomerParam, WifiApPWD, 290);
RK_AT(RkCustomerParam, OperatorCode, 322);
RK_AT(RkCustomerParam, ApnGPRS, 330);
RK_AT(RkCustomerParam, ApnUsername, 370);
RK_AT(RkCustomerParam, ApnPassword, 410);
RK_AT(RkCustomerParam, ICCID, 430);
RK_AT(RkCustomerParam, IMEI, 452);
RK_AT(RkCustomerParam, ModuleVersion, 468);
RK_AT(RkCustomerParam, ModuleSubversion, 518);
RK_AT(RkCustomerParam, Latitude, 568);
RK_AT(RkCustomerParam, Longitude, 584);
RK_AT(RkCustomerParam, QLogSwitch, 600);
RK_AT(RkCustomerParam, SimOtaCount, 601);
RK_AT(RkCustomerParam, SimRplmnCleanCount, 602);
// One past reserved603. If this row fails while the one above holds, the reserved byte was
// changed.
RK_AT(RkCustomerParam, checksum, 604);
// The offset rows cannot see what follows the last field; the size check catches members or
// padding added at the end.
static_assert(sizeof(RkCustomerParam) == RK_PARAM_SIZE);

// The last reserved pair starts at 98, so the block ends at 100.
inline constexpr size_t RK_STAT_SIZE = 100;

// Unlike the other three blocks, this one has neither a magic nor a checksum, so the layout offers
// a reader only the size to check.
struct RkStatistics {
  uint8_t loaded;  // 1 once loaded in this run
  uint8_t DrNum;   // daily report slot number
  uint8_t reserved2[2];
  uint16_t Year;
  uint16_t month;
  uint16_t day;
  uint16_t TriggerTimes;
  // One-byte counter: adding 1 to 255 gives 0. The 16-bit counters below wrap after 65535.
  uint8_t SubscribeSendCnt;
  uint8_t SubVideoSendCnt;
  uint8_t SendBatchAgain;
  uint8_t DailyReportAgain;
  uint16_t SendPicDayCnt;
  uint16_t SendDailyCnt;
  uint16_t SendDailyThumbCnt;
  uint16_t SendSuccessThumbCnt;
  uint16_t SendDailyOriginalCnt;
  uint16_t SendSuccessOriginalCnt;
  uint16_t SendDailyVideoCnt;
  uint16_t SendSuccessVideoCnt;
  // First 32-bit member. The 16-bit counters end at 31, so it falls on 32 without padding; adding
  // a single 16-bit counter above would open a two-byte gap.
  uint32_t SendThumbTotalTime;
  uint32_t SendOriginalTotalTime;
  uint32_t SendVideoTotalTime;
  uint16_t SdTotalFile;
  uint16_t SendDailyFailCnt;
  uint16_t SendDailyTimeoutCnt;
  uint16_t SynParamFlag;
  // Fills 52..55 and keeps OldFileStr at 56.
  uint8_t reserved52[4];
  char OldFileStr[12];
  uint16_t GpsSendFlag;
  uint8_t reserved70[2];
  // Five values of 4 bytes at 72..91. The two reserved bytes before them bring the start from 70
  // to a multiple of 4.
  uint32_t ResetCounters[5];  // cleared by the factory reset
  uint8_t reserved92[3];
  uint8_t cardErrAlarmFlag;
  uint8_t CardErrCnt;          // consecutive card errors (alarm at 3)
  uint8_t KeepAliveErrorNum;   // keep-alive failures
  // Brings the size to 100, a multiple of 4. Without them the compiler would still round up to
  // 100, but with unnamed tail bytes.
  uint8_t reserved98[2];
};

RK_AT(RkStatistics, DrNum, 1);
RK_AT(RkStatistics, Year, 4);
RK_AT(RkStatistics, month, 6);
RK_AT(RkStatistics, day, 8);
RK_AT(RkStatistics, TriggerTimes, 10);
RK_AT(RkStatistics, SubscribeSendCnt, 12);
RK_AT(RkStatistics, SubVideoSendCnt, 13);
RK_AT(RkStatistics, SendBatchAgain, 14);
RK_AT(RkStatistics, DailyReportAgain, 15);
RK_AT(RkStatistics, SendPicDayCnt, 16);
RK_AT(RkStatistics, SendDailyCnt, 18);
RK_AT(RkStatistics, SendDailyThumbCnt, 20);
RK_AT(RkStatistics, SendSuccessThumbCnt, 22);
RK_AT(RkStatistics, SendDailyOriginalCnt, 24);
RK_AT(RkStatistics, SendSuccessOriginalCnt, 26);
RK_AT(RkStatistics, SendDailyVideoCnt, 28);
RK_AT(RkStatistics, SendSuccessVideoCnt, 30);
RK_AT(RkStatistics, SendThumbTotalTime, 32);
RK_AT(RkStatistics, SendOriginalTotalTime, 36);
RK_AT(RkStatistics, SendVideoTotalTime, 40);
RK_AT(RkStatistics, SdTotalFile, 44);
RK_AT(RkStatistics, SendDailyFailCnt, 46);
RK_AT(RkStatistics, SendDailyTimeoutCnt, 48);
RK_AT(RkStatistics, SynParamFlag, 50);
RK_AT(RkStatistics, OldFileStr, 56);
RK_AT(RkStatistics, GpsSendFlag, 68);
RK_AT(RkStatistics, ResetCounters, 72);
// Checks the array and the gap before it together: 72 + 5 x 4 = 92, plus 3 reserved bytes gives
// 95.
RK_AT(RkStatistics, cardErrAlarmFlag, 95);
RK_AT(RkStatistics, CardErrCnt, 96);
RK_AT(RkStatistics, KeepAliveErrorNum, 97);
static_assert(sizeof(RkStatistics) == RK_STAT_SIZE);

// ---------------------------------------------------------------- trailcam-http

// Date and time record of the trailcam-http blocks: six 16-bit values.
struct RkHttpTime {
  // Two-byte members give the record alignment 2, so it may start at 66, which is not a multiple
  // of 4. Within a record the hour is at +6, the minute at +8 and the second at +10.
  uint16_t Year;
  uint16_t Month;
  uint16_t Day;
  uint16_t Hour;
  uint16_t Min;
  uint16_t Sec;
};
// This record is not interchangeable with the 8-byte RkParamTime: both the width and the order of
// the members differ.
static_assert(sizeof(RkHttpTime) == 12);

// The checksum starts at 220 and takes 4 bytes, which gives 224.
inline constexpr size_t RK_HTTP_PARAM_SIZE = 224;

// Bytes not named here belong to the configuration file and console of trailcam-http.
struct RkHttpCustomerParam {
  uint8_t reserved0;
  uint8_t CamMode;
  uint8_t ImgSize;
  uint8_t VideoSize;
  uint8_t VideoLenth;  // seconds
  uint8_t NightMode;
  uint8_t Multishot;
  uint8_t MultishotInterval;
  uint8_t FlashLed;
  uint8_t PirSensitivity;
  uint8_t PirDelaySwitch;
  uint8_t TimelapseSwitch;
  uint8_t WorkTime1Switch;
  uint8_t WorkTime2Switch;
  uint8_t PirSwitch;
  uint8_t DailyReportSwitch;
  uint8_t SdLoop;
  uint8_t DigitPirLevel;
  // Holds 18..20, so GprsMode stays at 21.
  uint8_t reserved18[3];
  uint8_t GprsMode;
  uint8_t reserved22;
  uint8_t SendMaxNum;
  uint8_t reserved24[5];
  uint8_t BatteryType;
  uint8_t StampSwitch;
  uint8_t DateStyle;
  uint8_t DebugMode;
  uint8_t reserved33[2];
  // Signed, like its trailcam-mqtt counterpart, but at offset 35 instead of 31. The two parameter
  // blocks share many names and hardly any offsets, so never copy one over the other.
  int8_t TimeZone;
  uint8_t TimeZoneswitch;
  uint8_t reserved37[7];
  // A 16-bit value needs an even offset; the seven reserved bytes before it lead from 37 to 44.
  uint16_t DefaultYear;
  uint8_t reserved46[5];
  // While this is 1, loading the statistics deletes their file, starts them from the defaults and
  // then sets the flag to 0.
  uint8_t FirstUpdateFlag;
  uint8_t reserved52[3];
  uint8_t GPSFlag;
  uint8_t GPSalarm;
  uint8_t reserved57;
  uint8_t GPSEnterResetModeFlag;
  uint8_t GPSWaitRestartFlag;
  uint8_t GPSMapeUpdateFlag;
  uint8_t GPSAntitheftFlag;
  uint8_t reserved62[4];
  // Seven 12-byte records start here: 66 + 7 x 12 = 150, which is where reserved150 begins.
  RkHttpTime TimelapseTime;
  RkHttpTime WorkTime1Start;
  RkHttpTime WorkTime1Stop;
  RkHttpTime WorkTime2Start;
  RkHttpTime WorkTime2Stop;
  RkHttpTime PirDelayTime;
  RkHttpTime DailyReportInterval;
  uint8_t reserved150[24];
  char Latitude[16];
  char Longitude[16];
  uint8_t QlogSwitch;
  // Thirteen bytes from 207 to 219, so that the checksum lands on 220, a multiple of 4.
  uint8_t reserved207[13];
  // Must be renewed after any change to the bytes before it; a load that finds another sum
  // replaces the whole block with the defaults.
  uint32_t checksum;  // sum of the unsigned bytes 0..219
};

RK_AT(RkHttpCustomerParam, CamMode, 1);
RK_AT(RkHttpCustomerParam, ImgSize, 2);
RK_AT(RkHttpCustomerParam, VideoSize, 3);
RK_AT(RkHttpCustomerParam, VideoLenth, 4);
RK_AT(RkHttpCustomerParam, NightMode, 5);
RK_AT(RkHttpCustomerParam, Multishot, 6);
RK_AT(RkHttpCustomerParam, MultishotInterval, 7);
RK_AT(RkHttpCustomerParam, FlashLed, 8);
RK_AT(RkHttpCustomerParam, PirSensitivity, 9);
RK_AT(RkHttpCustomerParam, PirDelaySwitch, 10);
RK_AT(RkHttpCustomerParam, TimelapseSwitch, 11);
RK_AT(RkHttpCustomerParam, WorkTime1Switch, 12);
RK_AT(RkHttpCustomerParam, WorkTime2Switch, 13);
RK_AT(RkHttpCustomerParam, PirSwitch, 14);
RK_AT(RkHttpCustomerParam, DailyReportSwitch, 15);
RK_AT(RkHttpCustomerParam, SdLoop, 16);
RK_AT(RkHttpCustomerParam, DigitPirLevel, 17);
RK_AT(RkHttpCustomerParam, GprsMode, 21);
RK_AT(RkHttpCustomerParam, SendMaxNum, 23);
RK_AT(RkHttpCustomerParam, BatteryType, 29);
RK_AT(RkHttpCustomerParam, StampSwitch, 30);
RK_AT(RkHttpCustomerParam, DateStyle, 31);
RK_AT(RkHttpCustomerParam, DebugMode, 32);
RK_AT(RkHttpCustomerParam, TimeZone, 35);
RK_AT(RkHttpCustomerParam, TimeZoneswitch, 36);
RK_AT(RkHttpCustomerParam, DefaultYear, 44);
RK_AT(RkHttpCustomerParam, FirstUpdateFlag, 51);
RK_AT(RkHttpCustomerParam, GPSFlag, 55);
RK_AT(RkHttpCustomerParam, GPSalarm, 56);
RK_AT(RkHttpCustomerParam, GPSEnterResetModeFlag, 58);
RK_AT(RkHttpCustomerParam, GPSWaitRestartFlag, 59);
RK_AT(RkHttpCustomerParam, GPSMapeUpdateFlag, 60);
RK_AT(RkHttpCustomerParam, GPSAntitheftFlag, 61);
RK_AT(RkHttpCustomerParam, TimelapseTime, 66);
// Members inside a record are checked too, which also pins the order within RkHttpTime: 66 + 6 =
// 72 for the hour.
RK_AT(RkHttpCustomerParam, TimelapseTime.Hour, 72);
RK_AT(RkHttpCustomerParam, TimelapseTime.Min, 74);
RK_AT(RkHttpCustomerParam, TimelapseTime.Sec, 76);
// The start of this record follows from its hour: 84 - 6 = 78, directly after TimelapseTime.
RK_AT(RkHttpCustomerParam, WorkTime1Start.Hour, 84);
RK_AT(RkHttpCustomerParam, WorkTime1Start.Min, 86);
RK_AT(RkHttpCustomerParam, WorkTime1Stop.Hour, 96);
RK_AT(RkHttpCustomerParam, WorkTime1Stop.Min, 98);
RK_AT(RkHttpCustomerParam, WorkTime2Start.Hour, 108);
RK_AT(RkHttpCustomerParam, WorkTime2Start.Min, 110);
RK_AT(RkHttpCustomerParam, WorkTime2Stop.Hour, 120);
RK_AT(RkHttpCustomerParam, WorkTime2Stop.Min, 122);
RK_AT(RkHttpCustomerParam, PirDelayTime, 126);
RK_AT(RkHttpCustomerParam, PirDelayTime.Hour, 132);
RK_AT(RkHttpCustomerParam, PirDelayTime.Min, 134);
RK_AT(RkHttpCustomerParam, PirDelayTime.Sec, 136);
RK_AT(RkHttpCustomerParam, DailyReportInterval, 138);
RK_AT(RkHttpCustomerParam, DailyReportInterval.Hour, 144);
RK_AT(RkHttpCustomerParam, DailyReportInterval.Min, 146);
// 150 + 24 reserved bytes = 174.
RK_AT(RkHttpCustomerParam, Latitude, 174);
RK_AT(RkHttpCustomerParam, Longitude, 190);
RK_AT(RkHttpCustomerParam, QlogSwitch, 206);
RK_AT(RkHttpCustomerParam, checksum, 220);
static_assert(sizeof(RkHttpCustomerParam) == RK_HTTP_PARAM_SIZE);

// The checksum starts at 1216 and takes 4 bytes, which gives 1220.
inline constexpr size_t RK_HTTP_STAT_SIZE = 1220;

struct RkHttpStatistics {
  uint8_t reserved0[2];
  uint16_t GpsTimeoutCnt;
  uint8_t reserved4[12];
  uint16_t SendPicDayCnt;
  uint8_t reserved18[30];
  uint16_t StoredMediaCnt;
  uint8_t reserved50[14];
  uint8_t GpsFailCnt;      // consecutive GPS failures
  uint8_t SimServiceFlag;  // SIM-service marker
  uint8_t SimAutoType;     // 0 APN chosen by the operator table, 1 manual APN
  uint8_t reserved67[7];
  // The three APN texts have the same widths as in RkCustomerParam: 40, 40 and 20 bytes.
  char ApnGPRS[40];
  char ApnUsername[40];
  char ApnPassword[20];
  char ServiceProvider[64];
  // Raw bytes, not char, at 238..477. Treat them as a block of fixed length, since nothing here
  // promises a terminator.
  uint8_t MmsSettings[240];
  char WebIP[20];    // device-service host
  // WebIP ends at 497, so the port falls on the even offset 498 without padding.
  uint16_t WebPort;  // device-service port
  uint8_t reserved500[82];
  // Twice as wide as the IMEI of the trailcam-mqtt block, so a copy between the two must go by the
  // smaller width.
  char IMEI[32];
  char SimID[22];
  char ModuleVersion[50];
  char ModuleSubversion[50];
  // Seventeen bytes, which leaves the next texts at odd offsets. Byte arrays allow that; a 16-bit
  // member placed there would not.
  uint8_t reserved736[17];
  char GpsInfo[16];
  char Latitude[16];
  char Longitude[16];
  char BindAccount[50];
  char Token[64];
  char AliveIp[32];
  char Uuid[36];
  uint8_t PowerOnType;
  // Signed, so values below zero survive: -10 is stored as the byte 246.
  int8_t FcTemper;
  uint8_t BatRemainCap;
  // Upload-server settings of the object store, from the device-service log-in (the
  // service's `url`, `port`, `name` and `passwd`). The secret stays in this file because
  // the file format has it there; it is never logged or shown.
  char UploadRegion[64];
  char UploadBucket[32];
  char UploadAccessKeyId[32];
  char UploadSecretKey[48];
  // Fills 1162..1175. ServiceDate needs only an even offset and gets 1176.
  uint8_t reserved1162[14];
  RkHttpTime ServiceDate;  // UTC
  uint8_t reserved1188[12];
  // Signed seconds: UTC+5:30 is 19800 and UTC-5 is -18000, both beyond what the one-byte TimeZone
  // could hold.
  int32_t TimeZoneOffset;  // seconds
  uint32_t OtaStart;
  uint32_t OtaEnd;
  uint32_t OtaTotal;
  // At most 1216 x 255 = 310080, so the sum cannot overflow. It covers the texts to their full
  // width, so bytes behind a terminator count too.
  uint32_t checksum;  // sum of the unsigned bytes 0..1215
};

RK_AT(RkHttpStatistics, GpsTimeoutCnt, 2);
RK_AT(RkHttpStatistics, SendPicDayCnt, 16);
RK_AT(RkHttpStatistics, StoredMediaCnt, 48);
RK_AT(RkHttpStatistics, GpsFailCnt, 64);
RK_AT(RkHttpStatistics, SimServiceFlag, 65);
RK_AT(RkHttpStatistics, SimAutoType, 66);
RK_AT(RkHttpStatistics, ApnGPRS, 74);
RK_AT(RkHttpStatistics, ApnUsername, 114);
RK_AT(RkHttpStatistics, ApnPassword, 154);
RK_AT(RkHttpStatistics, ServiceProvider, 174);
RK_AT(RkHttpStatistics, MmsSettings, 238);
RK_AT(RkHttpStatistics, WebIP, 478);
RK_AT(RkHttpStatistics, WebPort, 498);
RK_AT(RkHttpStatistics, IMEI, 582);
RK_AT(RkHttpStatistics, SimID, 614);
RK_AT(RkHttpStatistics, ModuleVersion, 636);
RK_AT(RkHttpStatistics, ModuleSubversion, 686);
// 736 + 17 = 753; the texts that follow are packed without gaps up to PowerOnType at 983.
RK_AT(RkHttpStatistics, GpsInfo, 753);
RK_AT(RkHttpStatistics, Latitude, 769);
RK_AT(RkHttpStatistics, Longitude, 785);
RK_AT(RkHttpStatistics, BindAccount, 801);
RK_AT(RkHttpStatistics, Token, 851);
RK_AT(RkHttpStatistics, AliveIp, 915);
RK_AT(RkHttpStatistics, Uuid, 947);
RK_AT(RkHttpStatistics, PowerOnType, 983);
RK_AT(RkHttpStatistics, FcTemper, 984);
RK_AT(RkHttpStatistics, BatRemainCap, 985);
RK_AT(RkHttpStatistics, UploadRegion, 986);
RK_AT(RkHttpStatistics, UploadBucket, 1050);
RK_AT(RkHttpStatistics, UploadAccessKeyId, 1082);
RK_AT(RkHttpStatistics, UploadSecretKey, 1114);
// 1114 + 48 = 1162, plus 14 reserved bytes = 1176.
RK_AT(RkHttpStatistics, ServiceDate, 1176);
RK_AT(RkHttpStatistics, TimeZoneOffset, 1200);
RK_AT(RkHttpStatistics, OtaStart, 1204);
RK_AT(RkHttpStatistics, OtaEnd, 1208);
RK_AT(RkHttpStatistics, OtaTotal, 1212);
RK_AT(RkHttpStatistics, checksum, 1216);
// Together with the checksum row this proves that nothing follows the sum, so bytes 0..1215 are
// everything it has to cover.
static_assert(sizeof(RkHttpStatistics) == RK_HTTP_STAT_SIZE);
#undef RK_AT
