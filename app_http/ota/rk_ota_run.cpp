// rk-ota-run: one over-the-air update against a download URL, as the main flow runs it, for
// the bench and the tests (under RK_BOARD_ROOT on a host).
//   rk-ota-run app|mcu|module <url> [--battery N] [--version TEXT] [--mcu-version TEXT]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rk_log.h"
#include "rk_ota.h"
#include "rk_param.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s app|mcu|module <url> [--battery N] [--version TEXT] [--mcu-version TEXT]\n", argv[0]);
    return 2;
  }
  const std::string kind_text = argv[1];
  rk::ota::Kind kind;
  if (kind_text == "app") {
    kind = rk::ota::Kind::application;
  } else if (kind_text == "mcu") {
    kind = rk::ota::Kind::mcu;
  } else if (kind_text == "module") {
    kind = rk::ota::Kind::module;
  } else {
    std::fprintf(stderr, "unknown kind %s\n", argv[1]);
    return 2;
  }
  int battery = 100;
  std::string version;
  std::string mcu_version;
  for (int i = 3; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--battery") == 0) battery = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--version") == 0) version = argv[i + 1];
    if (std::strcmp(argv[i], "--mcu-version") == 0) mcu_version = argv[i + 1];
  }
  rk_http_statistics_load();
  rk::ota::OtaHooks hooks;
  hooks.battery_percent = [battery] { return battery; };
  hooks.sd_state = [] { return 2; };
  hooks.software_version = [version] { return version; };
  hooks.mcu_version = [mcu_version] { return mcu_version; };
  rk::ota::install_hooks(hooks);
  rk::ota::set_download_url(kind, argv[2]);
  const int rc = rk::ota::run_update(kind);
  std::printf("%s OTA result 0x%X\n", rk::ota::kind_name(kind), static_cast<unsigned>(rc));
  return rc == 0 ? 0 : 1;
}
