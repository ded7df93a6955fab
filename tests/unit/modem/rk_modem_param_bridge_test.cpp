// The modem's parameters against the parameter block: what comes in, what goes back, and the
// bounds of the block's text fields.
#include <gtest/gtest.h>

#include <cstring>

#include "rk_modem_param_bridge.h"

namespace rk::modem {
namespace {

// Exercises the copying between ModemParams and RkCustomerParam in both directions, using local
// objects only. params_to_block writes the modem's values into the block and reports whether
// anything changed; params_from_block reads them back. Text fields are fixed-size arrays, so
// writes must cut and terminate, while reads must stop at the array's end. Two narrower paths,
// clearing the position and refreshing the send settings, must leave the other side's data as the
// tests expect.
TEST(ParamBridgeTest, RoundTripKeepsTheModemFields) {
  RkCustomerParam block{};
  ModemParams p;
  p.imei = "866123045678901";
  p.module_version = "EG91EXGAR08A05M1G";
  p.module_subversion = "S91YEXY08Y05Y01.001.01.001S";
  p.iccid = "8935711001000012345";
  p.operator_code = "31148";
  p.apn = "hologram2";
  p.apn_user = "u";
  p.apn_password = "pw";
  p.sim_ota_count = 2;
  p.rplmn_cleaned = true;
  p.daily_report_hour = p.daily_report_work_hour = 17;
  p.daily_report_minute = p.daily_report_work_minute = 1;
  EXPECT_TRUE(params_to_block(p, block));
  EXPECT_FALSE(params_to_block(p, block)) << "an unchanged block must not be saved again";
  ModemParams back;
  params_from_block(block, back);
  EXPECT_EQ(back.imei, p.imei);
  EXPECT_EQ(back.module_subversion, p.module_subversion);
  EXPECT_EQ(back.iccid, p.iccid);
  EXPECT_EQ(back.apn_password, "pw");
  EXPECT_EQ(back.sim_ota_count, 2);
  EXPECT_TRUE(back.rplmn_cleaned);
  EXPECT_EQ(block.DailyReportTime1.Hour, 17);
  EXPECT_EQ(block.DailyReportTime2.Min, 1);
}

TEST(ParamBridgeTest, OverLongValuesAreCutAndTerminated) {
  RkCustomerParam block{};
  // Leaves no zero byte in the block, so each terminator checked below must have been written by
  // params_to_block.
  std::memset(&block, 'x', sizeof block);
  ModemParams p;
  p.apn_password = std::string(64, 'p');
  p.imei = "8661230456789012345";
  params_to_block(p, block);
  // strnlen keeps the read inside the array even if the terminator is absent. Of 64 characters, 19
  // survive and index 19 holds the terminator.
  EXPECT_EQ(std::string(block.ApnPassword, strnlen(block.ApnPassword, sizeof block.ApnPassword)), std::string(19, 'p'));
  EXPECT_EQ(block.ApnPassword[19], '\0');
  EXPECT_EQ(block.IMEI[15], '\0');
  // module_version was left empty, and an empty value must still overwrite the old text.
  EXPECT_EQ(block.ModuleVersion[0], '\0');
  ModemParams back;
  params_from_block(block, back);
  // The 19-digit input comes back as its first 15 digits.
  EXPECT_EQ(back.imei, "866123045678901");
}

TEST(ParamBridgeTest, UnterminatedBlockFieldsAreReadWithinTheirSize) {
  RkCustomerParam block{};
  // Fills the whole array, leaving no room for a terminator, so only the field's size can end the
  // read.
  std::memset(block.ApnGPRS, 'a', sizeof block.ApnGPRS);
  std::memset(block.ApnUsername, 'b', sizeof block.ApnUsername);
  ModemParams p;
  params_from_block(block, p);
  EXPECT_EQ(p.apn, std::string(sizeof block.ApnGPRS, 'a'));
  EXPECT_EQ(p.apn_user, std::string(sizeof block.ApnUsername, 'b'));
}

// The position is cleared in the block itself; writing the modem's copy back afterwards
// (from the thread driving the modem) must not bring it back.
TEST(ParamBridgeTest, AClearedPositionStaysClearedAfterAWriteBack) {
  RkCustomerParam block{};
  std::memcpy(block.Latitude, "51.5007N", 8);
  std::memcpy(block.Longitude, "0.1246W", 7);
  ModemParams copy;
  params_from_block(block, copy);  // taken at start-up, position included
  EXPECT_TRUE(clear_position_in_block(block));
  EXPECT_FALSE(clear_position_in_block(block)) << "nothing left to clear";
  // The copy predates the clearing, so this write must leave the block's position alone.
  params_to_block(copy, block);
  for (size_t i = 0; i < sizeof block.Latitude; ++i) EXPECT_EQ(block.Latitude[i], 0) << i;
  for (size_t i = 0; i < sizeof block.Longitude; ++i) EXPECT_EQ(block.Longitude[i], 0) << i;
}

TEST(ParamBridgeTest, SettingsRefreshTakesTheLiveSendSettingsOnly) {
  RkCustomerParam block{};
  block.SendMode = 2;
  block.RemoteControl = 1;
  std::memcpy(block.ApnGPRS, "block-apn", 9);
  ModemParams p;
  // Differs from the block's value, so an unwanted overwrite would show.
  p.apn = "modem-apn";
  settings_from_block(block, p);
  EXPECT_EQ(p.send_mode, 2);
  EXPECT_EQ(p.remote_control, 1);
  EXPECT_EQ(p.apn, "modem-apn") << "what the modem learned is not replaced";
}

}  // namespace
}  // namespace rk::modem
