// The low-battery check of trailcam-mqtt reads the supply inputs from the recorder's store.
// A read of the store that fails is not a flat battery: the last good reading counts.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "rk_measurements.h"
#include "rk_mcu_sources.h"
#include "rk_param.h"
#include "rk_status_registry.h"
#include "rk_test_board.h"

namespace {

class Store : public rk::board::MeasurementSource {
 public:
  std::optional<int32_t> read_int(std::string_view name) override {
    auto it = ints.find(std::string(name));
    if (it == ints.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, int32_t> ints;
};

class LowBatteryCheck : public rk::test::BoardRootTest {
 protected:
  LowBatteryCheck() {
    rk::board::reset_measurements_for_tests();
    rk::board::install_measurement_source(store_);
    rk_set_lower_level_power_flag(0);
    gprkParam->BatteryType = 0;  // cells: shut down below 5.6 V
  }
  ~LowBatteryCheck() override {
    rk::board::install_measurement_source(nullptr);
    rk::board::reset_measurements_for_tests();
    rk_set_lower_level_power_flag(0);
  }
  std::shared_ptr<Store> store_ = std::make_shared<Store>();
};

TEST_F(LowBatteryCheck, FailedStoreReadKeepsTheLastGoodReading) {
  store_->ints = {{"ADC_LIBAT_VALUE", 0}, {"ADC_BAT_VALUE", 85}, {"ADC_DC_VALUE", 0}};
  ASSERT_EQ(rk_low_battery_check(0), 0);
  store_->ints.clear();  // the recorder's store cannot be read any more
  EXPECT_EQ(rk_low_battery_check(0), 0);
  EXPECT_EQ(rk_get_lower_level_power_flag(), 0);
}

TEST_F(LowBatteryCheck, NeverMeasuredIsNotAFlatBattery) {
  EXPECT_EQ(rk_low_battery_check(0), 0);
  EXPECT_EQ(rk_get_lower_level_power_flag(), 0);
}

TEST_F(LowBatteryCheck, ALowReadingStillStopsTheCamera) {
  store_->ints = {{"ADC_LIBAT_VALUE", 0}, {"ADC_BAT_VALUE", 50}, {"ADC_DC_VALUE", 0}};
  EXPECT_EQ(rk_low_battery_check(0), 1);
  EXPECT_EQ(rk_get_lower_level_power_flag(), 1);
  // The low reading stays the last good one when the store then fails.
  store_->ints.clear();
  EXPECT_EQ(rk_low_battery_check(0), 1);
}

}  // namespace
