// The bench console's line parser and the card's Parameter.cfg reader on hostile input: the
// first byte picks one of them, the rest is the line or the file. Hooks that reach the MCU,
// the queue or the card are left empty (they log "not available"); the parameter blocks are
// the program's own, on a temporary board root.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "rk_board_root.h"
#include "rk_debug.h"
#include "rk_log_hooks.h"
#include "rk_param.h"
#include "rk_param_cfg.h"

namespace {

struct Setup {
  Setup() {
    const auto root = std::filesystem::temp_directory_path() / ("rk_fuzz_console_" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "misc");
    std::filesystem::create_directories(root / "mnt" / "mmc");
    rk::platform::set_board_root(root.string());
    rk::log::set_console_writer([](std::string_view) {});
    rk::http::debug::console_hooks().out = [](std::string_view) {};
    rk_debug_create(app_debug_table(), app_debug_table_size());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  rk::fuzz::Input in(data, size);
  const uint8_t choice = in.byte();
  const auto rest = in.rest();
  if (choice % 2 == 0) {
    std::vector<uint8_t> bytes(rest.begin(), rest.end());
    std::optional<rk::http::cfg::CfgFile> f = rk::http::cfg::load_cfg(std::move(bytes));
    if (f) {
      RkHttpCustomerParam c = *rk_get_http_param();
      RkHttpStatistics s = *rk_get_http_statistics();
      rk::http::cfg::parse_cfg(*f, c, s, [](const rk::platform::CivilTime&) {});
    }
  } else {
    // A line as the FIFO hands it over: at most one read, NUL-terminated.
    std::string line(reinterpret_cast<const char*>(rest.data()), std::min(rest.size(), rk::http::debug::kLineMax - 1));
    debug_cmd_parse(line.c_str());
  }
  return 0;
}
