/*
 * Checks how the HTTP statistics record becomes the IMEI and SIM text of the binding QR code. A
 * table of cases fills the fixed-size fields, sets the service flag and compares the result: flags
 * 0 and 1 pass the SIM number through, while flag 2 replaces it with "0". A separate test fills
 * both fields completely, with no terminator, so the text has to end at the field size.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "rk_binding_qr.h"

namespace {

struct QrCase {
  const char* name;
  uint8_t sim_service;
  const char* sim_id;
  const char* expected_sim;
};
class BindingQrFields : public ::testing::TestWithParam<QrCase> {};

TEST_P(BindingQrFields, ImeiAndTheSimThatServesTheCamera) {
  RkHttpStatistics s{};
  std::memcpy(s.IMEI, "866123045678901", 15);
  const std::string_view sim = GetParam().sim_id;
  // The remaining bytes stay zero from the value-initialised record, which ends a shorter number.
  std::memcpy(s.SimID, sim.data(), std::min(sim.size(), sizeof s.SimID));
  s.SimServiceFlag = GetParam().sim_service;
  const auto f = rk::http::binding_qr_fields(s);
  EXPECT_EQ(f.imei, "866123045678901");
  EXPECT_EQ(f.sim, GetParam().expected_sim);
}
INSTANTIATE_TEST_SUITE_P(Table, BindingQrFields,
                         ::testing::Values(QrCase{"own_sim", 0, "89014103211118510720", "89014103211118510720"},
                                           QrCase{"other_operator", 1, "8944500000000000001", "8944500000000000001"},
                                           QrCase{"no_data_service", 2, "89014103211118510720", "0"}),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST(BindingQrFieldsBounds, FullWidthFieldsStopAtTheirSize) {
  RkHttpStatistics s{};
  std::memset(s.IMEI, '7', sizeof s.IMEI);
  std::memset(s.SimID, '8', sizeof s.SimID);
  const auto f = rk::http::binding_qr_fields(s);
  EXPECT_EQ(f.imei, std::string(sizeof s.IMEI, '7'));
  EXPECT_EQ(f.sim, std::string(sizeof s.SimID, '8'));
}

}  // namespace
