// Fixture of the parameter tests: own board root with /misc and the card, a virtual clock,
// a scripted recorder store, quiet console, fresh blocks.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rk_clock.h"
#include "rk_edition.h"
#include "rk_log.h"
#include "rk_log_hooks.h"
#include "rk_measurements.h"
#include "rk_param.h"
#include "rk_test_board.h"

namespace rk::test {

// Gives each parameter test a board of its own and known global state: ParamTest resets edition,
// log, parameters and measurements before the test and again after it. FakeStore takes the place
// of the recorder store; a test fills its maps and the code under test reads them through the
// installed source. The helpers then look at written files as plain bytes, without the structs.
class FakeStore : public rk::board::MeasurementSource {
 public:
  std::optional<int32_t> read_int(std::string_view name) override {
    auto it = ints.find(std::string(name));
    if (it == ints.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::vector<uint8_t>> read_bytes(std::string_view name, size_t size) override {
    auto it = bytes.find(std::string(name));
    // An entry of another size counts as missing, so a caller never gets fewer or more bytes than
    // it asked for.
    if (it == bytes.end() || it->second.size() != size) return std::nullopt;
    return it->second;
  }
  bool write_int(std::string_view name, int32_t value) override {
    ints[std::string(name)] = value;
    return true;
  }
  std::map<std::string, int32_t> ints;
  std::map<std::string, std::vector<uint8_t>> bytes;
};

class ParamTest : public BoardRootTest {
 protected:
  ParamTest() : clock_({1700000000, 0}), scoped_(clock_), store_(std::make_shared<FakeStore>()) {
    rk::set_edition(rk::Edition::mqtt);
    rk::log::reset_for_tests();
    // The writer captures this, so it must not be called once the fixture is gone.
    rk::log::set_console_writer([this](std::string_view t) { console_.append(t); });
    rk::param::reset_for_tests();
    rk::board::reset_measurements_for_tests();
    rk::board::install_measurement_source(store_);
    std::filesystem::create_directories(board.real("/misc"));
    std::filesystem::create_directories(board.real("/tmp"));
    std::filesystem::create_directories(board.real("/sdcard/mmcblk0p1"));
  }
  ~ParamTest() override {
    rk::board::install_measurement_source(nullptr);
    rk::board::reset_measurements_for_tests();
    rk::param::reset_for_tests();
    rk::log::reset_for_tests();
    rk::set_edition(rk::Edition::mqtt);
  }

  std::vector<uint8_t> file_bytes(std::string_view board_file) const {
    const std::string s = board.read(board_file);
    return {s.begin(), s.end()};
  }
  static uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
    // Little-endian. The top byte is widened to unsigned first, because 0x80 shifted by 24 does
    // not fit a signed int.
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
  }
  static uint32_t sum(const std::vector<uint8_t>& b, size_t n) {
    uint32_t s = 0;
    for (size_t i = 0; i < n; ++i) s += b[i];
    return s;
  }
  // A file that is replaced by a newly written one gets another inode, which is how the tests
  // notice a save.
  ino_t inode(std::string_view board_file) const {
    struct stat st {};
    ::stat(board.real(board_file).c_str(), &st);
    return st.st_ino;
  }

  // Must stay declared before scoped_, which is built from it and is destroyed first.
  rk::platform::VirtualClock clock_;
  rk::platform::ScopedClock scoped_;
  std::shared_ptr<FakeStore> store_;
  std::string console_;
};

}  // namespace rk::test
