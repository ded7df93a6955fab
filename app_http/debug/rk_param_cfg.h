// "Parameter.cfg": a small binary file a PC tool writes onto the card, applied once at the
// first mount of a power cycle and then deleted. Three optional sections (module, camera,
// other), each found through a directory of (16-bit big-endian value offset, length) entries.
// The file is all-or-nothing for the parameters: values are applied to copies, and the
// copies replace the live blocks only when every section parsed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "rk_clock.h"
#include "rk_param_layout.h"

namespace rk::http::cfg {

inline constexpr const char* kCfgFile = "/mnt/mmc/Parameter.cfg";
// Far above any file the tool writes (the directories end at 414, values at 64 KiB + 64).
inline constexpr size_t kCfgMaxBytes = 70 * 1024;

inline constexpr size_t kModuleEntries = 10, kCameraEntries = 16, kOtherEntries = 10;
inline constexpr size_t kModuleDir = 16, kCameraDir = 256, kOtherDir = 384;

// Section flags of byte 3.
inline constexpr uint8_t kModuleFlag = 0x01, kCameraFlag = 0x02, kOtherFlag = 0x04;
// Bits of the error code: the sections that failed.
inline constexpr uint32_t kModuleFailed = 0x01, kCameraFailed = 0x02, kOtherFailed = 0x04;

struct DirEntry {
  uint16_t offset = 0;
  uint8_t length = 0;
};

struct CfgFile {
  std::vector<uint8_t> bytes;
  uint8_t flags = 0, model = 0, version = 0;
  std::array<DirEntry, kModuleEntries> module{};
  std::array<DirEntry, kCameraEntries> camera{};
  std::array<DirEntry, kOtherEntries> other{};
};

// Checks the header and reads the directories of the flagged sections; nullopt (logged)
// for a file that is not a configuration file or too short for its own directories.
std::optional<CfgFile> load_cfg(std::vector<uint8_t> bytes);

struct ParseOutcome {
  bool ok = false;
  uint32_t error_code = 0;  // kModuleFailed | kCameraFailed | kOtherFailed
};
// Parses the flagged sections into c and s (the caller's copies). set_clock runs at once when
// the other section asks for the clock to be set and its date is valid.
ParseOutcome parse_cfg(const CfgFile& f, RkHttpCustomerParam& c, RkHttpStatistics& s,
                       const std::function<void(const rk::platform::CivilTime&)>& set_clock);

// The whole sequence on a board file: load, parse onto copies, write back on success.
// 0 applied, -1 missing, unreadable or refused (live blocks unchanged).
int apply_cfg_file(const char* board_file, RkHttpCustomerParam& live_c, RkHttpStatistics& live_s,
                   const std::function<void(const rk::platform::CivilTime&)>& set_clock);

}  // namespace rk::http::cfg

// ---- the system's doors ----
using RkParamCfg = rk::http::cfg::CfgFile;
void rk_param_cfg_init();
void rk_param_cfg_deinit();
int rk_param_cfg_create(RkParamCfg** buffer, const char* path);
int rk_param_cfg_parse(RkParamCfg* buffer, RkHttpCustomerParam* customer, RkHttpStatistics* statistics);
void rk_param_cfg_destory(RkParamCfg* buffer);
// Applies "/mnt/mmc/Parameter.cfg" to the live blocks (the caller deletes the file). 0 or -1.
int app_param_cfg_debug();

const char* param_cfg_getcammodesstring(int v);
const char* param_cfg_getvideosizestring(int v);
const char* param_cfg_getmutilshotstring(int v);
const char* param_cfg_getflashstring(int v);
const char* param_cfg_getsimtypestring(int v);
const char* param_cfg_getonoffstring(int v);
const char* param_cfg_getGPSalarmstring(int v);
const char* param_cfg_getdatastylestring(int v);
const char* param_cfg_getremotectrlstring(int v);
const char* param_cfg_batterytype_getstring(int v);
