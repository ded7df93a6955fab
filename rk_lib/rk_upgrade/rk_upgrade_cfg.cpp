/*
 * Turns the fixed-layout package description into a CfgFile and decides from it whether a package
 * may be installed over the local version. The description's code and mask bytes select the rules,
 * and the rule functions test the bits from the highest down, so a more permissive bit overrides
 * the stricter ones. MCU versions are first split into comparable numbers by parse_mcu_version,
 * while the DSP rules work directly on the version text. A verdict carries its log text along,
 * which keeps the rules free of logging.
 */
#include "rk_upgrade_cfg.h"

#include <cstring>

#include "rk_base64.h"
#include "rk_log.h"

namespace rk::upgrade {
namespace {

// The field ends at its first NUL or at its full width, so a version filling all 32 bytes needs no
// terminator. The range must lie inside bytes; parse_cfg has checked that.
std::string field_text(std::span<const uint8_t> bytes, size_t offset, size_t width) {
  const auto field = bytes.subspan(offset, width);
  size_t n = 0;
  while (n < field.size() && field[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(field.data()), n);
}

std::string decode_text(const std::string& b64) {
  auto raw = rk::base64_decode(b64);
  // Invalid Base64 becomes an empty text rather than an error, leaving it to the rules to deal
  // with: bit 3 still allows such a package.
  if (!raw) return {};
  std::string out(raw->begin(), raw->end());
  // A decoded version is text: stop at an embedded NUL.
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Up to 9 decimal digits; nullopt otherwise.
std::optional<int> small_number(std::string_view digits) {
  // Nine digits give at most 999999999, which fits an int, so the loop cannot overflow.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  int v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::optional<CfgFile> parse_cfg(std::span<const uint8_t> bytes) {
  // The MD5 field is the last one, ending at 256 + 16 = 272, so this one test covers every fixed
  // offset read below.
  if (bytes.size() < kCfgMinSize) return std::nullopt;
  CfgFile c;
  c.src_b64 = field_text(bytes, kCfgSrcOffset, kCfgVersionWidth);
  c.dst_b64 = field_text(bytes, kCfgDstOffset, kCfgVersionWidth);
  c.src = decode_text(c.src_b64);
  c.dst = decode_text(c.dst_b64);
  c.code = bytes[kCfgCodeOffset];
  c.mask = bytes[kCfgMaskOffset];
  std::memcpy(c.md5.data(), bytes.data() + kCfgMd5Offset, 16);
  return c;
}

// Bit 0 never decides alone here: it only tightens bit 1, and without bits 1 to 3 the source list
// decides. With code 3 and mask 2 only bit 1 applies.
Verdict dsp_rules(const CfgFile& cfg, std::string_view local) {
  if (rule_applies(cfg, 3)) return {true, "Ignore dst version, can be upgraded\n"};
  if (rule_applies(cfg, 2)) return {true, "Ignore src version, can be upgraded\n"};
  if (rule_applies(cfg, 1)) {
    const std::string_view dst = cfg.dst;
    // Compares characters 0 and 1, and with bit 0 also characters 4 and 5: "AB12CD" and "AB34CD"
    // agree on both. A text too short for the comparison counts as different.
    bool same = local.size() >= 2 && dst.size() >= 2 && local.substr(0, 2) == dst.substr(0, 2);
    if (same && rule_applies(cfg, 0)) same = local.size() >= 6 && dst.size() >= 6 && local.substr(4, 2) == dst.substr(4, 2);
    if (!same) return {false, "FEA is different !\n"};
    return {true, ""};
  }
  // An empty local version would "occur" in any text: it proves nothing.
  const bool found = !local.empty() && cfg.src.find(local) != std::string::npos;
  return {found, found ? "" : "local version not in the source versions\n"};
}

// Splits, for example, "QPPM1.2.3" into kind 0, main 1 << 8 | 2 = 258 and sub 3. Errors are
// returned as text, so the caller decides whether to log them.
std::optional<McuVersion> parse_mcu_version(std::string_view text, std::string* error) {
  auto fail = [&](std::string why) -> std::optional<McuVersion> {
    if (error != nullptr) *error = std::move(why);
    return std::nullopt;
  };
  if (text.empty()) return fail("ver null\n");
  size_t k = 0;
  while (k < text.size() && !(text[k] >= '0' && text[k] <= '9')) ++k;
  // Refuses a text that starts with a digit, has no digit at all, or has more than nine characters
  // before the first one.
  if (k == 0 || k > 9 || k == text.size()) return fail("ver format error\n");
  const std::string_view kind = text.substr(0, k);
  McuVersion v;
  if (kind == "QPPM") {
    v.kind = 0;
  } else if (kind == "QPAM") {
    v.kind = 1;
  } else if (kind == "QPM") {
    v.kind = 2;
  } else {
    return fail("unknow product info:" + std::string(kind) + "\n");
  }
  const std::string_view rest = text.substr(k);
  const size_t dot1 = rest.find('.');
  if (dot1 == std::string_view::npos) return fail("ver format error\n");
  const size_t dot2 = rest.find('.', dot1 + 1);
  const auto major = small_number(rest.substr(0, dot1));
  // Without a second dot the minor number takes the rest, so "QPM1.2" gets past this step and is
  // reported as a missing sub-version.
  const auto minor = small_number(rest.substr(dot1 + 1, dot2 == std::string_view::npos ? std::string_view::npos : dot2 - dot1 - 1));
  // Each part must fit one byte, or different versions could pack into the same main value.
  if (!major || !minor || *major > 255 || *minor > 255) return fail("ver error\n");
  if (dot2 == std::string_view::npos) return fail("sub ver error\n");
  const auto sub = small_number(rest.substr(dot2 + 1));
  if (!sub) return fail("sub ver error\n");
  v.main = (*major << 8) | *minor;
  v.sub = *sub;
  return v;
}

// The highest applying bit returns at once, whether it allows or refuses; a refusal by bit 2 is
// not rescued by bit 1 or 0.
Verdict mcu_rules(const CfgFile& cfg, const McuVersion& local, const McuVersion& src, const McuVersion& dst) {
  const bool same_kind = local.kind == dst.kind;
  const bool same_main = same_kind && local.main == dst.main;
  if (rule_applies(cfg, 3)) return {true, "Bit3=1, Ignore all content, allow upgrades\n"};
  if (rule_applies(cfg, 2)) {
    return same_kind ? Verdict{true, "Bit2=1, localProductInfo == dstProductInfo, allow upgrades\n"}
                     : Verdict{false, "Bit2=1, localProductInfo != dstProductInfo, not allow upgrades\n"};
  }
  if (rule_applies(cfg, 1)) {
    return same_main ? Verdict{true, "Bit1=1, localProductInfo == dstProductInfo,localVerMain == dstVerMain, allow upgrades\n"}
                     : Verdict{false,
                               "Bit1=1, localProductInfo != dstProductInfo, or localVerMain != dstVerMain, not allow upgrades\n"};
  }
  if (rule_applies(cfg, 0)) {
    // The sub-versions need only differ, so going back to a lower one is allowed as well.
    return same_main && local.sub != dst.sub
               ? Verdict{true,
                         "Bit0=1, localProductInfo == dstProductInfo,localVerMain == dstVerMain,localVerSub!=dstVerSub, allow "
                         "upgrades\n"}
               : Verdict{false,
                         "Bit0=1, localProductInfo != dstProductInfo,or localVerMain != dstVerMain,or localVerSub == dstVerSub, "
                         "not allow upgrades\n"};
  }
  // With no bit set, local 1.2.3 and source 1.2.3 of one kind may go to 1.2.4, but not to 1.3.0,
  // because the main version must stay the same.
  return src == local && same_main && local.sub != dst.sub
             ? Verdict{true, "All Bit0=0, src ProductInfo&VerMain&VerSub==local,local!=dst, allow upgrades\n"}
             : Verdict{false, "All Bit0=0, src ProductInfo/VerMain/VerSub!=local,or local==dst, not allow upgrades\n"};
}

}  // namespace rk::upgrade

int rk_mcu_ver_string_extract(const char* text, int* kind, int* main_version, int* sub_version) {
  if (text == nullptr) {
    RK_LOGE("ver null\n");
    return -1;
  }
  std::string why;
  const auto v = rk::upgrade::parse_mcu_version(text, &why);
  if (!v) {
    RK_LOGE("%s", why.c_str());
    return -1;
  }
  // The outputs are optional and are written only after a full parse, so a failure leaves the
  // caller's values as they were.
  if (kind != nullptr) *kind = v->kind;
  if (main_version != nullptr) *main_version = v->main;
  if (sub_version != nullptr) *sub_version = v->sub;
  return 0;
}
