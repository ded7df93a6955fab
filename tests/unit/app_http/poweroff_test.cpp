// trailcam-http's power-off inputs from its parameter block, and the daily-report wake-up
// placed relative to now (with the wrap past midnight).
#include <gtest/gtest.h>

#include <algorithm>

#include "rk_mcu_types.h"
#include "rk_sys_poweroff.h"

namespace {

using rk::cs::daily_report_time;

// The fields are the current hour and minute, the report interval, the test mode flag and the
// expected wake-up time.
struct ReportCase {
  const char* name;
  int hour, minute;
  uint16_t ih, im;
  bool test_mode;
  int eh, em;
};
class DailyReport : public ::testing::TestWithParam<ReportCase> {};
TEST_P(DailyReport, RelativeToNow) {
  const auto& c = GetParam();
  rk::platform::CivilTime now;
  now.hour = c.hour;
  now.minute = c.minute;
  RkHttpTime interval{};
  interval.Hour = c.ih;
  interval.Min = c.im;
  const auto t = daily_report_time(now, interval, c.test_mode);
  EXPECT_EQ(t.hours, c.eh);
  EXPECT_EQ(t.minutes, c.em);
}
// An interval is added to the current time and wrapped at 24 hours: 22:50 plus 2:30 is 25:20, so
// 1:20. An interval of 0:00 gives the same time of day, which is the next day's 7:05. Test mode
// ignores the six hours and wakes three minutes later, so 23:58 becomes 0:01.
INSTANTIATE_TEST_SUITE_P(Times, DailyReport,
                         ::testing::Values(ReportCase{"six_hours", 10, 15, 6, 0, false, 16, 15},
                                           ReportCase{"past_midnight", 22, 50, 2, 30, false, 1, 20},
                                           ReportCase{"zero_is_a_day", 7, 5, 0, 0, false, 7, 5},
                                           ReportCase{"test_mode", 23, 58, 6, 0, true, 0, 1}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Follows the parameters through both stages, first into the power-off inputs and then into the
// register list built from them. Work time 1 of the parameters is index 0 of the inputs, and the
// second one, never switched on, must stay off.
TEST(HttpPowerOffInputs, FromTheParameterBlock) {
  RkHttpCustomerParam p{};
  p.TimelapseSwitch = 1;
  p.TimelapseTime.Min = 10;
  p.WorkTime1Switch = 1;
  p.WorkTime1Start.Hour = 6;
  p.WorkTime1Stop.Hour = 18;
  p.GprsMode = 1;
  rk::platform::CivilTime now;
  now.hour = 12;
  const auto in = rk::cs::http_poweroff_inputs(p, {RK_POWEROFF_NO_SD, true, false}, now);
  EXPECT_EQ(in.poweroff_type, static_cast<unsigned>(RK_POWEROFF_NO_SD));
  EXPECT_TRUE(in.card_error);
  EXPECT_EQ(in.functions & 2, 2);
  EXPECT_EQ(in.timelapse.minutes, 10);
  EXPECT_TRUE(in.work_time[0].on);
  EXPECT_EQ(in.work_time[0].end_hour, 18);
  EXPECT_FALSE(in.work_time[1].on);
  // Register 25 of the list: no SD with a card error is 2.
  const auto list = rk::mcu::build_http_poweroff_list(in);
  const auto r25 = std::find_if(list.begin(), list.end(), [](const auto& pair) { return pair.reg == 25; });
  // Stops the test if the register is missing, since the next check reads through the iterator.
  ASSERT_NE(r25, list.end());
  EXPECT_EQ(r25->value, 2);
  // The order of the list matters too: register 84 has to come last.
  EXPECT_EQ(list.back().reg, 84);
}

}  // namespace
