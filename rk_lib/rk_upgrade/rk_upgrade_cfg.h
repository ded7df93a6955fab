// The package description (CFG file) and the version rules built on it, as pure functions
// over bytes and texts, so every rule is testable from a table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rk::upgrade {

inline constexpr size_t kCfgSrcOffset = 48;
inline constexpr size_t kCfgDstOffset = 112;
inline constexpr size_t kCfgVersionWidth = 32;
inline constexpr size_t kCfgCodeOffset = 176;
inline constexpr size_t kCfgMaskOffset = 184;
inline constexpr size_t kCfgMd5Offset = 256;
inline constexpr size_t kCfgMinSize = kCfgMd5Offset + 16;

struct CfgFile {
  std::string src_b64;   // as stored (up to the first NUL)
  std::string dst_b64;
  std::string src;       // decoded ("" when not valid Base64)
  std::string dst;
  uint8_t code = 0;
  uint8_t mask = 0;
  std::array<uint8_t, 16> md5{};
};

// nullopt when the file is shorter than the fields it must hold.
std::optional<CfgFile> parse_cfg(std::span<const uint8_t> bytes);

// Bit i applies when set both in the code and in the mask.
inline bool rule_applies(const CfgFile& c, int bit) { return ((c.code & c.mask) >> bit) & 1u; }

struct Verdict {
  bool allowed = false;
  std::string why;  // the log text of the deciding rule ("" for a plain source match)
};

// Application/DSP rules against the local firmware version text.
Verdict dsp_rules(const CfgFile& cfg, std::string_view local_version);

// An MCU version split into product kind, main version (major << 8 | minor) and sub-version.
struct McuVersion {
  int kind = -1;  // QPPM 0, QPAM 1, QPM 2
  int main = 0;
  int sub = 0;
  friend bool operator==(const McuVersion&, const McuVersion&) = default;
};
// nullopt on a malformed text; *error (when given) gets the log text.
std::optional<McuVersion> parse_mcu_version(std::string_view text, std::string* error = nullptr);

Verdict mcu_rules(const CfgFile& cfg, const McuVersion& local, const McuVersion& src, const McuVersion& dst);

}  // namespace rk::upgrade

// The system's name for the version split: 0 and the three parts, or -1.
int rk_mcu_ver_string_extract(const char* text, int* kind, int* main_version, int* sub_version);
