// Register meanings: what each operation reads and writes, against a register file in memory.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "case_name.h"
#include "fake_register_port.h"
#include "rk_clock.h"
#include "rk_edition.h"
#include "rk_mcu_battery.h"
#include "rk_mcu_ops.h"
#include "rk_mcu_types.h"
#include "rk_test_board.h"

namespace rk::mcu {
namespace {

using rk::test::FakeRegisterPort;
using Pairs = std::vector<RegValue>;

// ---- wake reason, version ----

TEST(ModeGet, SplitsModeAndKeyAndZeroesAFailedRead) {
  // Register 4 packs two values: 0xC5 is 1100 0101, so the top two bits give key 3 and the low
  // bits give mode 5. Bits 4 and 5 are clear here, so this byte doesn't settle which value owns
  // them.
  FakeRegisterPort port;
  port.regs[4] = 0xC5;
  EXPECT_EQ(mode_get(port).mode, 5);
  EXPECT_EQ(mode_get(port).key, 3);
  // mode_get also keeps the mode in process-wide state. This is checked before the failing read,
  // so nothing here fixes what a failure does to the kept value.
  EXPECT_EQ(rk_mcu_last_mode(), 5);
  port.unreadable = {4};
  const ModeKey failed = mode_get(port);
  EXPECT_EQ(failed.mode, 0);
  EXPECT_EQ(failed.key, 0);
}

struct VersionTextCase {
  std::string name;
  int kind;
  std::string expected;
};
class VersionTextTest : public ::testing::TestWithParam<VersionTextCase> {};
TEST_P(VersionTextTest, NamesTheFirmwareKind) { EXPECT_EQ(version_text(GetParam().kind, 1, 2, 3), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(Kinds, VersionTextTest,
                         ::testing::Values(VersionTextCase{"Qppm", 0, "QPPM1.2.3"}, VersionTextCase{"Qpam", 1, "QPAM1.2.3"},
                                           VersionTextCase{"Qpm", 2, "QPM1.2.3"},
                                           VersionTextCase{"BootLoader", 128, "BootLoader1.2.3"},
                                           VersionTextCase{"Unknown", 7, "unknow1.2.3"}),
                         rk::test::ByName{});

// Register 2 is the high byte and register 1 the low byte of ver, so 1 and 2 make 0x0102. Register
// 0 is sub and register 3 the kind, where 1 selects QPAM. Losing register 2 alone empties the
// whole result.
TEST(Version, CombinesRegistersAndFailsWithoutTheMajor) {
  FakeRegisterPort port;
  port.regs[0] = 9;
  port.regs[1] = 2;
  port.regs[2] = 1;
  port.regs[3] = 1;
  const auto v = version_get(port);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->ver, 0x0102);
  EXPECT_EQ(v->sub, 9);
  EXPECT_EQ(version_text(port), "QPAM1.2.9");
  port.unreadable = {2};
  EXPECT_FALSE(version_get(port).has_value());
}

// ---- clock ----

struct RtcCase {
  std::string name;
  std::function<void(FakeRegisterPort&)> setup;
  bool valid;
  // One pass reads six registers, so 6 means the first pass was final and 12 means a second full
  // pass.
  size_t reads;
};

class RtcTest : public ::testing::TestWithParam<RtcCase> {};

TEST_P(RtcTest, ReadsAndChecksTheClock) {
  FakeRegisterPort port;
  // Registers 8 to 13 run from year to second, and the year counts from 2000.
  const int clock_regs[] = {24, 5, 6, 7, 8, 9};  // 2024-05-06 07:08:09
  for (int i = 0; i < 6; ++i) port.regs[8 + i] = clock_regs[i];
  GetParam().setup(port);
  const auto t = rtc_get(port);
  EXPECT_EQ(t.has_value(), GetParam().valid);
  EXPECT_EQ(port.read_log.size(), GetParam().reads);
  if (t) {
    EXPECT_EQ(t->year, 2024);
    // Compared with the stored register so that a queued one-off value shows up: in
    // SecondsZeroReadsAgain the first pass gets 0, and the accepted time must carry the 9 of the
    // second.
    EXPECT_EQ(t->second, port.regs[13]);
  }
}

// An out-of-range value is refused after one pass; a second of 0 or a failed read starts another.
// A failure doesn't cut a pass short: register 10 is the third one, yet FailedReadReadsAgain still
// counts 6 + 6 = 12. When the second pass fails too, the result is empty and there is no third.
INSTANTIATE_TEST_SUITE_P(
    Clocks, RtcTest,
    ::testing::Values(RtcCase{"Valid", [](FakeRegisterPort&) {}, true, 6},
                      RtcCase{"Year2051", [](FakeRegisterPort& p) { p.regs[8] = 51; p.regs[9] = 1; p.regs[10] = 1; }, false, 6},
                      RtcCase{"Month13", [](FakeRegisterPort& p) { p.regs[9] = 13; }, false, 6},
                      RtcCase{"Minute60", [](FakeRegisterPort& p) { p.regs[12] = 60; }, false, 6},
                      // A minute may just have rolled over: read everything once more.
                      RtcCase{"SecondsZeroReadsAgain", [](FakeRegisterPort& p) { p.sequence[13] = {0}; }, true, 12},
                      RtcCase{"FailedReadReadsAgain", [](FakeRegisterPort& p) { p.sequence[10] = {-1}; }, true, 12},
                      RtcCase{"FailsTwice", [](FakeRegisterPort& p) { p.unreadable = {11}; }, false, 12}),
    rk::test::ByName{});

// ---- writes with commit ----

struct WriteOpCase {
  std::string name;
  std::function<void(FakeRegisterPort&)> setup;
  std::function<int(FakeRegisterPort&)> op;
  int result;
  // One entry per exchange with the port, each holding its pairs in the order sent. A value and
  // its commit in one inner list travel together; in two inner lists they are separate exchanges.
  std::vector<Pairs> exchanges;
};

class WriteOpTest : public ::testing::TestWithParam<WriteOpCase> {};

TEST_P(WriteOpTest, WritesTheRegistersThenCommits) {
  FakeRegisterPort port;
  GetParam().setup(port);
  EXPECT_EQ(GetParam().op(port), GetParam().result);
  // Exact comparison, so an extra write, a lost commit or a changed grouping fails the case. The
  // fake logs an exchange even when told to fail it, which is why FailedFrame expects both a
  // result of 1 and an entry.
  EXPECT_EQ(port.exchanges, GetParam().exchanges);
}

auto none = [](FakeRegisterPort&) {};

// Operations that change one bit must keep its neighbours: module_power sets or clears 0x80 in
// register 21, so 0x23 becomes 0xA3 and back, and turnoff_sync clears 0x10 in register 15, so 0x1F
// becomes 0x0F. If the read before that fails, the result is 1 and nothing is sent.
// battery_voltage_set splits 0x1234 into the low byte 0x34 for register 88 and the high byte 0x12
// for 89.
INSTANTIATE_TEST_SUITE_P(
    Ops, WriteOpTest,
    ::testing::Values(
        WriteOpCase{"Watchdog5", none, [](auto& p) { return watchdog_set(p, 5); }, 0, {{{28, 5}, {84, 1}}}},
        WriteOpCase{"Watchdog99", none, [](auto& p) { return watchdog_set(p, 99); }, 0, {{{28, 99}, {84, 1}}}},
        WriteOpCase{"WatchdogOn", none, [](auto& p) { return watchdog_enable(p, true); }, 0, {{{17, 2}, {84, 1}}}},
        WriteOpCase{"WatchdogOff", none, [](auto& p) { return watchdog_enable(p, false); }, 0, {{{17, 3}, {84, 1}}}},
        WriteOpCase{"UpgradePending", none, [](auto& p) { return upgrade_status_set(p, 1); }, 0, {{{25, 8}, {84, 1}}}},
        WriteOpCase{"UpgradeCleared", none, [](auto& p) { return upgrade_status_set(p, 3); }, 0, {{{25, 0}, {84, 1}}}},
        WriteOpCase{"ModuleReset", none, [](auto& p) { return module_reset(p, 0x01); }, 0, {{{25, 0x11}, {84, 1}}}},
        WriteOpCase{"PirReset", none, [](auto& p) { return pir_reset(p, 0); }, 0, {{{25, 0x80}, {84, 1}}}},
        WriteOpCase{"RebootAll", none, [](auto& p) { return reboot_all(p, 0); }, 0, {{{25, 0x20}, {84, 1}}}},
        WriteOpCase{"GpsAntenna", none, [](auto& p) { return gps_antenna_power_on(p); }, 0, {{{19, 1}, {20, 1}, {84, 1}}}},
        WriteOpCase{"ModulePowerOn", [](auto& p) { p.regs[21] = 0x23; }, [](auto& p) { return module_power(p, true); }, 0,
                    {{{21, 0xA3}, {84, 1}}}},
        WriteOpCase{"ModulePowerOff", [](auto& p) { p.regs[21] = 0xA3; }, [](auto& p) { return module_power(p, false); }, 0,
                    {{{21, 0x23}, {84, 1}}}},
        WriteOpCase{"TurnoffSync", [](auto& p) { p.regs[15] = 0x1F; }, [](auto& p) { return turnoff_sync(p); }, 0,
                    {{{15, 0x0F}, {84, 1}}}},
        // A failed read must not become "every bit set".
        WriteOpCase{"ModulePowerReadFails", [](auto& p) { p.unreadable = {21}; }, [](auto& p) { return module_power(p, true); },
                    1, {}},
        WriteOpCase{"TurnoffSyncReadFails", [](auto& p) { p.unreadable = {15}; }, [](auto& p) { return turnoff_sync(p); }, 1, {}},
        WriteOpCase{"FailedFrame", [](auto& p) { p.fail_next_writes = 1; }, [](auto& p) { return watchdog_set(p, 5); }, 1,
                    {{{28, 5}, {84, 1}}}},
        // Single-register writes: each its own exchange.
        WriteOpCase{"PdpFlag", none, [](auto& p) { return pdp_flag_set(p, 1); }, 0, {{{87, 1}}, {{84, 1}}}},
        WriteOpCase{"PowerKeyTime", none, [](auto& p) { return powerkey_time_set(p, 7); }, 0, {{{53, 7}}, {{84, 1}}}},
        WriteOpCase{"BatteryVoltageNoCommit", none, [](auto& p) { return battery_voltage_set(p, 0x1234); }, 0,
                    {{{88, 0x34}}, {{89, 0x12}}}}),
    rk::test::ByName{});

// Register 6 is the high byte: 1 * 256 + 2 = 258. With the low byte unreadable the result is 256,
// so a caller can't tell a failed read from a real value.
TEST(Luminance, CombinesBytesAndCountsFailedReadsAsZero) {
  FakeRegisterPort port;
  port.regs[5] = 2;
  port.regs[6] = 1;
  EXPECT_EQ(luminance_get(port), 258);
  port.unreadable = {5};
  EXPECT_EQ(luminance_get(port), 256);
}

class RebootTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_state_for_tests(); }
  void TearDown() override { reset_state_for_tests(); }
};

// sys_reboot sends what reboot_all sends for 0, waits, and sends it again. The wait passes on the
// virtual clock, so the test takes no real three seconds.
TEST_F(RebootTest, AsksTwiceThreeSecondsApartAndKeepsSyncParamType) {
  rk::platform::VirtualClock vclock;
  rk::platform::ScopedClock use(vclock);
  // No reset happens between the passes: the second sets 5 over the 2 left by the first. That
  // needs an edition in which a later type replaces an earlier one, as mqtt does; under http the
  // first would stay.
  for (unsigned before : {0u, 5u}) {
    FakeRegisterPort port;
    rk_set_poweroff_type(before);
    const int64_t t0 = vclock.monotonic_ms();
    EXPECT_EQ(sys_reboot(port), 0);
    EXPECT_EQ(vclock.monotonic_ms() - t0, 3000);
    EXPECT_EQ(port.exchanges, (std::vector<Pairs>{{{25, 0x20}, {84, 1}}, {{25, 0x20}, {84, 1}}}));
    EXPECT_EQ(rk_get_poweroff_type(), before == 5 ? 5u : 2u);
  }
}

// ---- PIR ----

struct PirCase {
  std::string name;
  int level;
  PirMapping expected;
  uint8_t analog;
};
class PirTest : public ::testing::TestWithParam<PirCase> {};
TEST_P(PirTest, MapsTheLevel) {
  const PirMapping m = pir_mapping(GetParam().level);
  EXPECT_EQ(m.level, GetParam().expected.level);
  EXPECT_EQ(m.digit_sensitivity, GetParam().expected.digit_sensitivity);
  EXPECT_EQ(m.digit_config, GetParam().expected.digit_config);
  EXPECT_EQ(m.window, 0);
  // Takes the mapped level, not the requested one: 12 is clamped to 9 first and so gives 0.
  EXPECT_EQ(analog_pir_level(m.level), GetParam().analog);
}
// Both sides of each step are covered: digit_config turns from 0 to 1 between levels 5 and 6, and
// the analog value drops from 2 to 1 between 3 and 4 and from 1 to 0 between 6 and 7.
INSTANTIATE_TEST_SUITE_P(Levels, PirTest,
                         ::testing::Values(PirCase{"Level0", 0, {0, 200, 0, 0}, 2}, PirCase{"Level3", 3, {3, 24, 0, 0}, 2},
                                           PirCase{"Level4", 4, {4, 18, 0, 0}, 1}, PirCase{"Level5", 5, {5, 16, 0, 0}, 1},
                                           PirCase{"Level6", 6, {6, 10, 1, 0}, 1}, PirCase{"Level7", 7, {7, 9, 1, 0}, 0},
                                           PirCase{"Level9", 9, {9, 7, 1, 0}, 0},
                                           PirCase{"AboveNineClamped", 12, {9, 7, 1, 0}, 0}),
                         rk::test::ByName{});

// ---- the two enumerations ----

struct TypeCase {
  std::string name;
  rk::Edition edition;
  std::vector<unsigned> sets;  // applied in order
  unsigned expected;
};
class PowerOffTypeTest : public ::testing::TestWithParam<TypeCase> {
 protected:
  // The edition is process-wide, and RebootTest depends on a later type replacing an earlier one,
  // so mqtt is put back after each case.
  void TearDown() override {
    rk::set_edition(rk::Edition::mqtt);
    reset_state_for_tests();
  }
};
TEST_P(PowerOffTypeTest, AcceptsTheEditionsRange) {
  reset_state_for_tests();
  rk::set_edition(GetParam().edition);
  for (unsigned t : GetParam().sets) rk_set_poweroff_type(t);
  EXPECT_EQ(rk_get_poweroff_type(), GetParam().expected);
}
// mqtt takes 8 but refuses 9, and the last accepted type wins: 3 then 1 gives 1. http takes 9 and
// keeps the first accepted type: 7 then 1 gives 7. A refused value doesn't count as the first, so
// 11 then 2 gives 2.
INSTANTIATE_TEST_SUITE_P(
    Types, PowerOffTypeTest,
    ::testing::Values(TypeCase{"MqttLowBattery", rk::Edition::mqtt, {8}, 8},
                      TypeCase{"MqttNoSdRefused", rk::Edition::mqtt, {3, 9}, 3},
                      TypeCase{"MqttLastWins", rk::Edition::mqtt, {3, 1}, 1},
                      TypeCase{"HttpNoSd", rk::Edition::http, {9}, 9},
                      TypeCase{"HttpFirstWins", rk::Edition::http, {7, 1}, 7},
                      TypeCase{"HttpTenRefused", rk::Edition::http, {10}, 0},
                      TypeCase{"HttpOutOfRangeRefused", rk::Edition::http, {11, 2}, 2}),
    rk::test::ByName{});

// A refused value leaves the stored one alone, so 12 is still there after 16. Type 13 has no name
// and gives a null pointer, which must be checked before printing.
TEST(PowerOnType, RefusesAboveFifteenAndNamesKnownTypes) {
  reset_state_for_tests();
  EXPECT_EQ(rk_set_poweron_type(12), 0);
  EXPECT_EQ(rk_set_poweron_type(16), -1);
  EXPECT_EQ(rk_get_poweron_type(), 12u);
  EXPECT_STREQ(rk_poweron_type_name(12), "RK_MCU_STARTUP_BATCH_SEND");
  EXPECT_EQ(rk_poweron_type_name(13), nullptr);
  EXPECT_STREQ(rk_poweroff_type_name(9), "RK_POWEROFF_NO_SD");
  reset_state_for_tests();
}

// ---- battery ----

struct PercentCase {
  std::string name;
  // Matters below the pack table: 65 gives 0 without it and 1 with it, while 54 gives 0 even with
  // it.
  bool strict;
  unsigned value;
  int kind;
  int battery_type;
  int expected;
};
class PercentTest : public ::testing::TestWithParam<PercentCase> {};
TEST_P(PercentTest, LooksUpTheTable) {
  const auto& c = GetParam();
  EXPECT_EQ(battery_percent(c.strict, c.value, c.kind, c.battery_type), c.expected);
}
// Many values sit right at a step, so shifting a table entry by one shows up: for the pack, 70
// gives 1 % but 71 gives 10 %, and 80 gives 90 % but 81 gives 100 %. Kind 1 picks its table by
// battery type.
INSTANTIATE_TEST_SUITE_P(
    Tables, PercentTest,
    ::testing::Values(PercentCase{"ExternalPower", false, 0, 2, 0, 100},
                      PercentCase{"PackLowest", false, 66, 0, 0, 1}, PercentCase{"Pack70", false, 70, 0, 0, 1},
                      PercentCase{"Pack71", false, 71, 0, 0, 10}, PercentCase{"Pack80", false, 80, 0, 0, 90},
                      PercentCase{"Pack81", false, 81, 0, 0, 100}, PercentCase{"PackBelowTable", false, 65, 0, 0, 0},
                      PercentCase{"PackBelowTableStrict", true, 65, 0, 0, 1},
                      PercentCase{"StrictAtFiftyFour", true, 54, 0, 0, 0},
                      PercentCase{"Type0At68", false, 68, 1, 0, 10}, PercentCase{"Type0At69", false, 69, 1, 0, 20},
                      PercentCase{"Type0At87", false, 87, 1, 0, 100}, PercentCase{"Type1At66", false, 66, 1, 1, 40},
                      PercentCase{"Type1At75", false, 75, 1, 1, 100}, PercentCase{"Type1At60", false, 60, 1, 1, 0},
                      PercentCase{"Type2At74", false, 74, 1, 2, 1}, PercentCase{"Type2At90", false, 90, 1, 2, 60},
                      PercentCase{"Type3UsesType2Table", false, 94, 1, 3, 100}),
    rk::test::ByName{});

// Both edges of each band are listed: 40 and up is 1, 10 to 39 is 2, 1 to 9 is 3, and 0 or a
// negative percentage is 4.
TEST(PowerStatus, FromPercentBands) {
  const std::pair<int, int> cases[] = {{100, 1}, {40, 1}, {39, 2}, {10, 2}, {9, 3}, {1, 3}, {0, 4}, {-1, 4}};
  for (const auto& [percent, status] : cases) EXPECT_EQ(power_status_from_percent(percent), status) << percent << " %";
}

TEST(PoweroffThreshold, ByBatteryType) {
  EXPECT_EQ(poweroff_threshold(0), 56);
  EXPECT_EQ(poweroff_threshold(2), 56);
  EXPECT_EQ(poweroff_threshold(3), 60);
  EXPECT_EQ(poweroff_threshold(4), 0);
  EXPECT_EQ(poweroff_threshold(-1), 0);
}

struct LowBatCase {
  std::string name;
  LowBatteryInput in;
  int threshold;
  bool too_low;
  // Independent of too_low: a pack at 72 sets it without being too low, and external power at 69
  // is too low without setting it.
  bool lower_level_power;
};
class LowBatteryTest : public ::testing::TestWithParam<LowBatCase> {};
TEST_P(LowBatteryTest, Decides) {
  const auto v = evaluate_low_battery(GetParam().in);
  EXPECT_EQ(v.threshold, GetParam().threshold);
  EXPECT_EQ(v.too_low, GetParam().too_low);
  EXPECT_EQ(v.lower_level_power, GetParam().lower_level_power);
}
LowBatteryInput boot(int kind, int value, int type = 0) {
  LowBatteryInput in;
  in.from_boot = true;
  in.boot_kind = kind;
  in.boot_value = value;
  in.battery_type = type;
  return in;
}
LowBatteryInput now(int pack, int battery, int dc, int type = 0) {
  LowBatteryInput in;
  in.pack = pack;
  in.battery = battery;
  in.dc = dc;
  in.battery_type = type;
  return in;
}
// The source picks the threshold: 60 for a pack, 70 for external power, 56 for the cells used
// here. Cells at 50 without dc fail against 56. With dc present, the dc value is judged against 70
// instead, so 90 passes and 40 is too low.
INSTANTIATE_TEST_SUITE_P(
    Cases, LowBatteryTest,
    ::testing::Values(LowBatCase{"BootPackLow", boot(0, 59), 60, true, true},
                      LowBatCase{"BootPackFine", boot(0, 78), 60, false, false},
                      LowBatCase{"BootCells", boot(1, 57, 1), 56, false, true},
                      LowBatCase{"BootExternal", boot(5, 69), 70, true, false},
                      LowBatCase{"PackMeasured", now(72, 0, 0), 60, false, true},
                      LowBatCase{"CellsFine", now(0, 80, 0), 56, false, false},
                      LowBatCase{"CellsLowNoDc", now(0, 50, 0), 56, true, true},
                      LowBatCase{"CellsLowDcPresent", now(0, 50, 90), 70, false, false},
                      LowBatCase{"CellsLowDcWeak", now(0, 50, 40), 70, true, false}),
    rk::test::ByName{});

// ---- boot figures ----

class BootFigureTest : public rk::test::BoardRootTest {};

TEST_F(BootFigureTest, ReadsOneDecimalNumber) {
  // The explicit length keeps the trailing NUL, which device-tree string properties carry; without
  // it the string would end at 77 and the parser would never meet that byte.
  board.write("/proc/device-tree/qp_camera_bat_value", std::string("77\0", 3));
  int v = 0;
  EXPECT_EQ(get_amboot_camera_batvalue(&v), 0);
  EXPECT_EQ(v, 77);
  EXPECT_EQ(get_amboot_camera_battype(&v), -1);  // missing file
  board.write("/proc/device-tree/qp_camera_adc", "garbage");
  EXPECT_EQ(get_amboot_camera_adc(&v), -1);
}

}  // namespace
}  // namespace rk::mcu
