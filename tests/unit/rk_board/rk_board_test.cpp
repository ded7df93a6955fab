// Board I/O: GPIO through the sysfs seam, the measurement readers, versions.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "rk_board.h"
#include "rk_clock.h"
#include "rk_log.h"
#include "rk_log_hooks.h"
#include "rk_measurements.h"
#include "rk_test_board.h"

namespace {

// Keeps named integers in memory. A name that is not in the map counts as a failed read, so a test
// simulates a failure by leaving the value out or clearing the map.
class FakeStore : public rk::board::MeasurementSource {
 public:
  std::optional<int32_t> read_int(std::string_view name) override {
    auto it = ints.find(std::string(name));
    if (it == ints.end()) return std::nullopt;
    return it->second;
  }
  bool write_int(std::string_view name, int32_t value) override {
    ints[std::string(name)] = value;
    return true;
  }
  std::map<std::string, int32_t> ints;
};

class BoardTest : public rk::test::BoardRootTest {
 protected:
  // The clock is declared before the scoped clock that refers to it. The log is reset before its
  // output is redirected into console_, and old measurements are dropped before the fake store
  // goes in, so no value from an earlier test remains.
  BoardTest() : scoped_(clock_), store_(std::make_shared<FakeStore>()) {
    rk::log::reset_for_tests();
    rk::log::set_console_writer([this](std::string_view t) { console_.append(t); });
    rk::board::reset_measurements_for_tests();
    rk::board::install_measurement_source(store_);
  }
  // The console writer holds a pointer to this object and the store belongs to it, so both are
  // detached here, before the members are destroyed.
  ~BoardTest() override {
    rk::board::install_measurement_source(nullptr);
    rk::board::reset_measurements_for_tests();
    rk::log::reset_for_tests();
  }
  rk::platform::VirtualClock clock_;
  rk::platform::ScopedClock scoped_;
  std::shared_ptr<FakeStore> store_;
  std::string console_;
};

// 255 is refused by all three calls. The missing sysfs directory shows that no file was written on
// the way, and the empty console that the refusal is silent.
TEST_F(BoardTest, GpioAboveTheRangeIsRefusedWithoutTouchingAnything) {
  EXPECT_EQ(rk_gpio_init(255, 1), -1);
  EXPECT_EQ(rk_gpio_set(255, 1), -1);
  int v = 0;
  EXPECT_EQ(rk_gpio_get(255, &v), -1);
  EXPECT_FALSE(board.exists("/sys/class/gpio"));
  EXPECT_TRUE(console_.empty());
}

TEST_F(BoardTest, GpioInitSetAndGetGoThroughSysfs) {
  ASSERT_EQ(rk_gpio_init(RK_GPIO_LED_BUSY, 1), 0);
  EXPECT_EQ(board.read("/sys/class/gpio/gpio45/direction"), "out");
  // The level 5 is written as "1", so the file holds a plain on or off value.
  ASSERT_EQ(rk_gpio_set(RK_GPIO_LED_BUSY, 5), 0);
  EXPECT_EQ(board.read("/sys/class/gpio/gpio45/value"), "1");
  int v = -1;
  ASSERT_EQ(rk_gpio_get(RK_GPIO_LED_BUSY, &v), 0);
  EXPECT_EQ(v, 1);
}

TEST_F(BoardTest, GpioWithoutItsFilesReportsTheFile) {
  // No init has run, so the value file is missing; the call fails and names the full path in the
  // log.
  EXPECT_EQ(rk_gpio_set(12, 1), -1);
  EXPECT_NE(console_.find("Cannot open /sys/class/gpio/gpio12/value.\n"), std::string::npos);
  board.write("/sys/class/gpio/gpio12/value", "");
  // Starts at a value the pin cannot give, to show that a failed read leaves the caller's variable
  // alone.
  int v = 7;
  EXPECT_EQ(rk_gpio_get(12, &v), -1);  // empty: silently refused
  EXPECT_EQ(v, 7);
}

// The pin members hold raw file contents, with or without a line end. The two inputs have opposite
// sense: a PIR reading of 1 means motion, while the test key is held when its pin reads 0.
struct KeyCase {
  const char* name;
  const char* pir;
  const char* test_key;
  int pir_status;
  int key_held;
};
class PinReaders : public BoardTest, public ::testing::WithParamInterface<KeyCase> {};

// GPIO 3 is the PIR input and GPIO 7 the test key. A PIR value of 2 still reports 1, so other high
// values are reduced to 1.
TEST_P(PinReaders, ReadPirAndTestKey) {
  const auto& c = GetParam();
  board.write("/sys/class/gpio/gpio3/value", c.pir);
  board.write("/sys/class/gpio/gpio7/value", c.test_key);
  int pir = -1;
  ASSERT_EQ(rk_get_pir_status(&pir), 0);
  EXPECT_EQ(pir, c.pir_status);
  EXPECT_EQ(rk_test_key_status_get(), c.key_held);
}

INSTANTIATE_TEST_SUITE_P(Pins, PinReaders,
                         ::testing::Values(KeyCase{"idle", "0\n", "1\n", 0, 0}, KeyCase{"motion_and_key", "1\n", "0\n", 1, 1},
                                           KeyCase{"odd_high_value", "2", "1", 1, 0}),
                         [](const auto& tp) { return std::string(tp.param.name); });

// Stored values are tenths of a volt: 120 becomes 12.0. A pack value of 0 counts as absent, so the
// battery's 81 gives 8.1; once the pack reads 76 it wins with 7.6 although the battery value is
// still there.
TEST_F(BoardTest, BatteryValuesPreferThePackOverTheBattery) {
  store_->ints = {{"ADC_LIBAT_VALUE", 0}, {"ADC_BAT_VALUE", 81}, {"ADC_DC_VALUE", 120}};
  float ext = 0, in = 0;
  rk_get_bat_value(&ext, &in);
  EXPECT_FLOAT_EQ(ext, 12.0f);
  EXPECT_FLOAT_EQ(in, 8.1f);
  store_->ints["ADC_LIBAT_VALUE"] = 76;
  rk_get_bat_value(&ext, &in);
  EXPECT_FLOAT_EQ(in, 7.6f);
}

TEST_F(BoardTest, FailedReadsKeepTheLastGoodValue) {
  // The level 0x1203 comes out as 3, so the upper byte is not part of it.
  store_->ints = {{"ADC_BAT_VALUE", 80}, {"BAT_LEVEL_VALUE", 0x1203}};
  unsigned v = 0;
  rk_ADC_Battery_read(&v);
  EXPECT_EQ(v, 80u);
  EXPECT_EQ(rk_get_battery_level(), 3);
  // From here every read fails. The battery reader still returns 0 and leaves the caller's 5
  // alone, while the remembered readings keep 80 and level 3. The light value was never read
  // successfully, so it is 0.
  store_->ints.clear();
  unsigned w = 5;
  EXPECT_EQ(rk_ADC_Battery_read(&w), 0);
  EXPECT_EQ(w, 5u);
  EXPECT_EQ(rk::board::last_power_readings().battery, 80u);
  EXPECT_EQ(rk_get_battery_level(), 3);
  EXPECT_EQ(rk_light_value_get(), 0);
}

// With no input known there is no voltage at all, which differs from a reading of 0. Otherwise the
// largest raw value wins: 70, 74 and 0 give 74, without conversion to volts.
TEST_F(BoardTest, SupplyVoltageIsTheLargestKnownInput) {
  EXPECT_EQ(rk::board::read_supply_voltage(), std::nullopt);
  store_->ints = {{"ADC_LIBAT_VALUE", 70}, {"ADC_BAT_VALUE", 74}, {"ADC_DC_VALUE", 0}};
  EXPECT_EQ(rk::board::read_supply_voltage(), 74u);
}

TEST_F(BoardTest, ClosingThePwmWritesSysfsAndRecordsIt) {
  // On a real board the kernel creates this directory on export; in the test tree nothing does, so
  // it must exist before the writes.
  std::filesystem::create_directories(board.real("/sys/class/pwm/pwmchip0/pwm0"));
  // Starts at 1 so that the 0 checked at the end must have been written by the call.
  store_->ints["IRLED_STATE"] = 1;
  rk_close_pwm();
  EXPECT_EQ(board.read("/sys/class/pwm/pwmchip0/export"), "0");
  EXPECT_EQ(board.read("/sys/class/pwm/pwmchip0/pwm0/period"), "33333");
  EXPECT_EQ(board.read("/sys/class/pwm/pwmchip0/pwm0/enable"), "0");
  EXPECT_EQ(store_->ints["IRLED_STATE"], 0);
}

// Both buffers fit exactly: 4 characters plus the terminator make 5, and 11 plus the terminator
// make 12. A buffer of 4 is refused for the longer text, and its untouched first byte shows that
// nothing was copied in part.
TEST_F(BoardTest, VersionsCopyOnlyIntoBigEnoughBuffers) {
  char sys[5];
  char fw[12];
  ASSERT_EQ(rk_get_sys_version(sys), 0);
  EXPECT_STREQ(sys, "R2.4");
  ASSERT_EQ(rk_get_rokan_version(fw), 0);
  EXPECT_STREQ(fw, "RXP4KBsW6T3");
  char small[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(rk_get_rokan_version(small, sizeof small), -1);
  EXPECT_EQ(small[0], 'x');
  EXPECT_EQ(rk_get_sys_version(nullptr), -1);
  EXPECT_NE(console_.find("input param is NULL!\n"), std::string::npos);
}

TEST(BuildTime, ParsesTheCompilerDateAndTime) {
  // The compiler's date pads a one-digit day with a second space, which the parser must accept.
  // Text it cannot read gives year 0, so callers can test for that.
  const auto t = rk::board::parse_build_time("Feb  7 2025", "09:08:07");
  EXPECT_EQ(t.year, 2025);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 7);
  EXPECT_EQ(t.hour, 9);
  EXPECT_EQ(t.minute, 8);
  EXPECT_EQ(t.second, 7);
  EXPECT_EQ(rk::board::parse_build_time("bad", "x").year, 0);
}

}  // namespace
