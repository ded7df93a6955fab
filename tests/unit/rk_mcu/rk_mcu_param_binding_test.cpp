// trailcam-mqtt's parameter block, statistics and registry feeding the power-off set: each
// field must land in its register.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "case_name.h"
#include "rk_mcu_poweroff.h"
#include "rk_mcu_sources.h"
#include "rk_status_registry.h"

namespace rk::app {
namespace {

struct BindingCase {
  std::string name;
  std::function<void(RkCustomerParam&, RkStatistics&)> change;
  std::map<int, int> expected;
};

class ParamBindingTest : public ::testing::TestWithParam<BindingCase> {};

TEST_P(ParamBindingTest, FieldReachesItsRegister) {
  RkCustomerParam p;
  RkStatistics s;
  // Neither block is initialised by its declaration, so without the zeroing the plan would be
  // built from indeterminate values. After it, only the fields that the case sets differ from 0.
  std::memset(&p, 0, sizeof p);
  std::memset(&s, 0, sizeof s);
  GetParam().change(p, s);
  rk::mcu::PowerOffState st;
  st.sim_status = 1;
  st.mcu_mode = 5;
  st.poweroff_type = 5;
  st.net_search_step = 7;
  // The empty time keeps the clock out of the plan; the sync flag is not set either.
  const auto plan = rk::mcu::build_poweroff_plan(poweroff_settings_from(p), poweroff_statistics_from(s), st, std::nullopt);
  std::map<int, int> got;
  for (const auto& pair : plan.pairs) got[pair.reg] = pair.value;
  for (const auto& [reg, value] : GetParam().expected) {
    // Checked before indexing, because operator[] would insert a 0 for a missing register, and a
    // case that expects 0 would then pass without the register ever being sent.
    ASSERT_TRUE(got.count(reg)) << "register " << reg;
    EXPECT_EQ(got[reg], value) << "register " << reg;
  }
}

// Register 15 starts at 0x18 here, and each switch adds its own bit: time-lapse 0x02 gives 0x1A,
// PIR delay 0x04 gives 0x1C, PIR 0x01 gives 0x19. DailyReportAgain moves 7:45 to 8:45. In
// PirLevel, level 8 and the value sent are both 8; other levels differ.
INSTANTIATE_TEST_SUITE_P(
    Fields, ParamBindingTest,
    ::testing::Values(
        BindingCase{"Timelapse", [](auto& p, auto&) { p.TimelapseSwitch = 1; p.TimelapseTime.Min = 10; },
                    {{32, 0}, {33, 10}, {34, 0}, {15, 0x1A}}},
        BindingCase{"PirDelay", [](auto& p, auto&) { p.PirDelaySwitch = 1; p.PirDelayTime = {1, 2, 3, {}}; },
                    {{35, 1}, {36, 2}, {37, 3}, {15, 0x1C}}},
        BindingCase{"WorkTime1", [](auto& p, auto&) { p.WorkTime1Switch = 1; p.WorkTime1Start = {8, 15, 0, {}};
                                                      p.WorkTime1Stop = {17, 45, 0, {}}; },
                    {{54, 127}, {55, 8}, {56, 15}, {57, 17}, {58, 45}, {59, 0}}},
        BindingCase{"WorkTime2", [](auto& p, auto&) { p.WorkTime2Switch = 1; p.WorkTime2Start = {18, 30, 0, {}};
                                                      // The window crosses midnight, and its start and
                                                      // stop are still sent as they stand, not split or
                                                      // swapped.
                                                      p.WorkTime2Stop = {6, 15, 0, {}}; },
                    {{59, 127}, {60, 18}, {61, 30}, {62, 6}, {63, 15}, {54, 0}}},
        BindingCase{"DailyReport", [](auto& p, auto&) { p.DailyReportTime1 = {7, 45, 0, {}}; p.DailyReportTime2 = {9, 9, {}}; },
                    {{41, 7}, {42, 45}}},
        BindingCase{"DailyReportAgain", [](auto& p, auto& s) { p.DailyReportTime1 = {7, 45, 0, {}}; s.DailyReportAgain = 1; },
                    {{41, 8}, {42, 45}}},
        BindingCase{"DebugMinutes", [](auto& p, auto&) { p.DailyReportDebugMins = 4; }, {{38, 0}, {39, 4}}},
        BindingCase{"BatchSlot1", [](auto& p, auto&) { p.SendMode = 1; p.BatchTimeHour[0] = 21; p.BatchTimeMinute[0] = 5;
                                                       // A value in the second slot must not displace the
                                                       // first: register 43 stays 21.
                                                       p.BatchTimeHour[1] = 3; },
                    {{43, 21}, {44, 5}}},
        BindingCase{"KeepAliveErrors", [](auto& p, auto& s) { p.RemoteControl = 1; s.KeepAliveErrorNum = 1; },
                    {{38, 0}, {39, 30}}},
        BindingCase{"PirLevel", [](auto& p, auto&) { p.PirSensitivity = 8; p.PirSwitch = 1; }, {{22, 8}, {23, 1}, {15, 0x19}}},
        BindingCase{"GprsAndCardLoop", [](auto& p, auto&) { p.GprsFlag = 1; }, {{21, 0xA2}}},
        BindingCase{"CameraModeAndFlash", [](auto& p, auto&) { p.CamMode = 2; p.FlashLed = 1; }, {{85, 2}, {86, 1}}}),
    rk::test::ByName{});

TEST(ParamBinding, PirMappingIsWrittenBackToTheBlock) {
  RkCustomerParam p;
  std::memset(&p, 0, sizeof p);
  // 14 is clamped to 9, and the digit values stored beside it are those of level 9, not of the
  // level asked for.
  rk_set_pir_sensitivity(&p, 14);
  EXPECT_EQ(p.PirSensitivity, 9);
  EXPECT_EQ(p.DigitPirSensitivity, 7);
  EXPECT_EQ(p.DigitPirConfig, 1);
  EXPECT_EQ(p.DigitPirWindow, 0);
}

TEST(ParamBinding, RegistryAndUnterminatedApn) {
  reset_status_registry();
  rk_set_sim_card_status_by_gpio(1);
  rk_set_companion_sd_status(2);
  rk_set_sync_mcu_time_flag(1);
  rk_set_connection_timeout_flag(1);
  RkCustomerParam p;
  // No terminator is left anywhere in the block, so the copy must stop at the size of the field. A
  // plain string copy would run on into the members behind it.
  std::memset(&p, 'x', sizeof p);  // an APN field filled to its last byte
  const auto c = poweroff_context_from_registry(&p);
  EXPECT_EQ(c.sim_status, 1);
  EXPECT_EQ(c.sd_status, 2);
  EXPECT_TRUE(c.sync_mcu_time);
  EXPECT_TRUE(c.connection_timeout);
  EXPECT_FALSE(c.module_needs_restart);
  EXPECT_EQ(c.apn, std::string(sizeof p.ApnGPRS, 'x'));
  reset_status_registry();
}

}  // namespace
}  // namespace rk::app
