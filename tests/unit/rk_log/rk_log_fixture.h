// Common fixture of the logging tests: its own board root, a virtual clock at a known
// time, the console captured, and the logging state back at its start values.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <string>
#include <vector>

#include "rk_base64.h"
#include "rk_clock.h"
#include "rk_edition.h"
#include "rk_log.h"
#include "rk_log_hooks.h"
#include "rk_test_board.h"

namespace rk::test {

// 2023-11-14 22:13:20.250 UTC
inline constexpr rk::platform::WallTime kStart{1700000000, 250000000};

class LogTest : public BoardRootTest {
 protected:
  LogTest() : clock_(kStart), scoped_(clock_) {
    rk::set_edition(rk::Edition::mqtt);
    rk::log::reset_for_tests();
    rk::log::set_console_writer([this](std::string_view t) { console_.append(t); });
    std::filesystem::create_directories(board.real("/tmp"));  // a RAM folder every board has
  }
  ~LogTest() override {
    rk::log::reset_for_tests();
    rk::set_edition(rk::Edition::mqtt);
  }

  // Lines of a file written with the Base64 line encoding, decoded.
  std::vector<std::string> decoded_lines(std::string_view board_file) const {
    std::vector<std::string> out;
    const std::string text = board.read(board_file);
    size_t pos = 0;
    while (pos < text.size()) {
      const size_t nl = text.find('\n', pos);
      const std::string line = text.substr(pos, nl - pos);
      auto dec = rk::base64_decode(line);
      out.push_back(dec ? std::string(dec->begin(), dec->end()) : "<not base64: " + line + ">");
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
    return out;
  }

  rk::platform::VirtualClock clock_;
  rk::platform::ScopedClock scoped_;
  std::string console_;
};

}  // namespace rk::test
