/*
 * Picks the MCU image in a card folder by its name: the listing is stripped of folders, sorted and
 * matched against the name pattern, and the first hit becomes the path returned. The numbers in
 * the name go to the log and never influence the choice.
 */
#include "rk_mcu_image.h"

#include <algorithm>
#include <cstdio>
#include <regex>

#include "rk_files.h"
#include "rk_log.h"
#include "rk_upgrade_archive.h"

namespace rk::upgrade {

std::optional<McuImageName> parse_mcu_image_name(std::string_view name) {
  // The copy gives sscanf a terminated string, which a string_view does not promise, and caps the
  // text at 64 characters.
  const std::string text(name.substr(0, 64));
  McuImageName n;
  if (std::sscanf(text.c_str(), "%d.%d.%d.bin", &n.model, &n.version, &n.serial) != 3) return std::nullopt;
  return n;
}

std::string choose_mcu_image(std::vector<std::string> names) {
  static const std::regex pattern(kMcuImageNamePattern);
  // The order is by character, not by number: "10.1.1.bin" comes before "2.1.1.bin" and wins.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (n == "." || n == ".." || !is_plain_file_name(n)) continue;
    if (std::regex_match(n, pattern)) return n;
  }
  return {};
}

std::string find_mcu_image(const std::string& dir) {
  std::vector<std::string> files;
  for (std::string& n : rk::platform::list_dir(dir)) {
    if (!rk::platform::dir_exists(dir + "/" + n)) files.push_back(std::move(n));  // a folder is no image
  }
  const std::string name = choose_mcu_image(std::move(files));
  if (name.empty()) {
    RK_LOGE("No match upgrade MCU file!!!\n");
    return {};
  }
  // The numbers are only reported: the package description has already vouched for the image.
  const McuImageName n = parse_mcu_image_name(name).value_or(McuImageName{});
  RK_LOGI("MCUmodel = %d,MCUversion = %d,MCUserial = %d\n", n.model, n.version, n.serial);
  const std::string path = dir + "/" + name;
  RK_LOGI("upgradefile = [%s]\n", path.c_str());
  return path;
}

}  // namespace rk::upgrade
