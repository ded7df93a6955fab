// trailcam-http keeps its MCU image on the card under its version's name, "<model>.<version>.
// <serial>.bin" (the name matches "^([0-9]{1,2}.){3}bin$"); the first such name in
// alphabetical order is the image.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rk::upgrade {

inline constexpr const char* kMcuImageNamePattern = "^([0-9]{1,2}.){3}bin$";

struct McuImageName {
  int model = 0;
  int version = 0;
  int serial = 0;
};
// The three numbers of "%d.%d.%d.bin"; nullopt when the name does not read so.
std::optional<McuImageName> parse_mcu_image_name(std::string_view name);

// The first plain name (no folder part, no "." or "..") in alphabetical order that matches
// the pattern; "" when none.
std::string choose_mcu_image(std::vector<std::string> names);

// The image in a card folder: its full path, the numbers logged; "" and "No match upgrade
// MCU file!!!" when there is none.
std::string find_mcu_image(const std::string& dir);

}  // namespace rk::upgrade
