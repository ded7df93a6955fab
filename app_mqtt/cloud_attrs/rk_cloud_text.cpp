/*
 * Turns fixed-width clock, span and zone texts into numbers, or into nullopt when a character is
 * out of place. Each public parser checks the total length first, then hands fixed offsets to
 * shared helpers that read two digits and compare them with a limit. No state is kept between
 * calls.
 */
#include "rk_cloud_text.h"

#include <cctype>

namespace rk::cloud {
namespace {

// Two decimal digits at `at`, at most `max`.
std::optional<int> pair_at(std::string_view text, size_t at, int max) {
  if (at + 2 > text.size()) return std::nullopt;
  // The cast matters for bytes above 0x7F: a negative char is not a valid argument for isdigit.
  const auto d0 = static_cast<unsigned char>(text[at]);
  const auto d1 = static_cast<unsigned char>(text[at + 1]);
  if (!std::isdigit(d0) || !std::isdigit(d1)) return std::nullopt;
  // "59" gives 5 * 10 + 9 = 59; "60" with a max of 59 is refused below.
  const int v = (d0 - '0') * 10 + (d1 - '0');
  if (v > max) return std::nullopt;
  return v;
}

bool separator_at(std::string_view text, size_t at, char c) { return at < text.size() && text[at] == c; }

std::optional<ClockText> hm_at(std::string_view text, size_t at) {
  auto h = pair_at(text, at, 23);
  auto m = pair_at(text, at + 3, 59);
  if (!h || !m || !separator_at(text, at + 2, ':')) return std::nullopt;
  return ClockText{*h, *m, 0};
}

}  // namespace

std::optional<ClockText> parse_hms(std::string_view text) {
  if (text.size() != 8 || !separator_at(text, 5, ':')) return std::nullopt;
  auto hm = hm_at(text, 0);
  auto s = pair_at(text, 6, 59);
  if (!hm || !s) return std::nullopt;
  hm->second = *s;
  return hm;
}

std::optional<ClockText> parse_hm(std::string_view text) {
  if (text.size() != 5) return std::nullopt;
  return hm_at(text, 0);
}

std::optional<Span> parse_span(std::string_view text) {
  if (text.size() != 11 || !separator_at(text, 5, '-')) return std::nullopt;
  auto start = hm_at(text, 0);
  auto stop = hm_at(text, 6);
  if (!start || !stop) return std::nullopt;
  return Span{*start, *stop};
}

std::optional<ZoneText> parse_zone(std::string_view text) {
  if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || !separator_at(text, 3, ':')) return std::nullopt;
  auto h = pair_at(text, 1, 14);
  auto m = pair_at(text, 4, 59);
  if (!h || !m) return std::nullopt;
  return ZoneText{text[0] == '-' ? -*h : *h, *m};
}

}  // namespace rk::cloud
