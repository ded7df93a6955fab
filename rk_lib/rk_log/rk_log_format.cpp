// Pure record formatters.
#include <cstdio>

#include "rk_base64.h"
#include "rk_log_hooks.h"

namespace rk::log {
namespace {
// Indexed by level, as is kColours below; both tables must keep the same order and length.
constexpr const char* kTags[] = {"[RK_LOGE]", "[RK_LOGW]", "[RK_LOGI]", "[RK_LOGD]"};
constexpr std::string_view kColours[] = {"\33[1;31;40m", "\33[1;33;40m", "\33[1;37;40m", "\33[1;32;40m"};
}  // namespace

// Consumes ap, so a caller that needs the arguments again must va_copy first. A null format, a
// zero max_len or a formatting error gives an empty string. With max_len 8 and a 10-character
// result, n is 10 and the string is cut to 7.
std::string vformat(size_t max_len, const char* fmt, va_list ap) {
  if (fmt == nullptr || max_len == 0) return {};
  std::string out(max_len, '\0');
  const int n = std::vsnprintf(out.data(), out.size(), fmt, ap);
  if (n < 0) return {};
  // vsnprintf keeps at most max_len - 1 characters: a longer record is cut there.
  out.resize(std::min(static_cast<size_t>(n), max_len - 1));
  return out;
}

std::string format(size_t max_len, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string out = vformat(max_len, fmt, ap);
  va_end(ap);
  return out;
}

// Levels above 3 are clamped to the last tag, so a negative int converted to unsigned also ends up
// as RK_LOGD instead of indexing past the table.
std::string level_tag(unsigned level, std::string_view func, int line) {
  const unsigned l = level > 3 ? 3 : level;
  std::string out(kTags[l]);
  out.append("[").append(func).append(":").append(std::to_string(line)).append("]");
  return out;
}

std::string_view level_colour(unsigned level) { return kColours[level > 3 ? 3 : level]; }

// Each piece is encoded on its own, and the newline marks where the next one starts.
std::string encode_piece(std::string_view piece) { return rk::base64_encode(piece) + "\n"; }

std::string stamp_ms(const rk::platform::CivilTime& t) {
  return format(64, "[%04d-%02d-%02d %02d:%02d:%02d.%03d]", t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
}

std::string stamp_s(const rk::platform::CivilTime& t) {
  return format(64, "[%04d-%02d-%02d %02d:%02d:%02d]", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

}  // namespace rk::log
