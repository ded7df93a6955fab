// The cloud's time texts, parsed strictly: the exact length, digits where digits belong,
// the separators in place and every field in its range. Anything else is refused, so a
// malformed text never reaches the parameter block.
#pragma once

#include <optional>
#include <string_view>

namespace rk::cloud {

struct ClockText {
  int hour = 0;
  int minute = 0;
  int second = 0;
};
struct Span {
  ClockText start;
  ClockText stop;
};
struct ZoneText {
  int hours = 0;  // signed
  int minutes = 0;
};

// "HH:MM:SS" (8 characters).
std::optional<ClockText> parse_hms(std::string_view text);
// "HH:MM" (5 characters).
std::optional<ClockText> parse_hm(std::string_view text);
// "HH:MM-HH:MM" (11 characters).
std::optional<Span> parse_span(std::string_view text);
// "+HH:MM" or "-HH:MM" (6 characters), hours 0..14.
std::optional<ZoneText> parse_zone(std::string_view text);

}  // namespace rk::cloud
