#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <filesystem>

#include "rk_aes.h"
#include "rk_clock.h"
#include "rk_param.h"
#include "rk_param_fields.h"
#include "rk_test_board.h"
#include "rk_upgrade.h"

namespace {

constexpr const char* kKeyHex = "00112233445566778899aabbccddeeff";
constexpr const char* kIvHex = "0102030405060708090a0b0c0d0e0f10";

RkCustomerParam sample_block() {
  RkCustomerParam p{};
  rk_customer_param_reset(&p, 0);
  p.CamMode = 2;
  p.Multishot = 3;
  p.PirSensitivity = 7;
  p.DigitPirConfig = 9;
  p.LogModSwitch[9] = 1;
  p.WorkTime2Stop.Hour = 21;
  p.WorkTime2Stop.Min = 45;
  p.DailyReportTime2.Hour = 18;
  p.BatchTimeHour[0] = 6;
  std::strcpy(p.FtpPassword, "s3cret-pass");
  std::strcpy(p.Latitude, "61.4981");
  std::strcpy(p.ModuleVersion, "EG95NAXDR02A01M4G");
  return p;
}

std::string json_of(const RkCustomerParam& p) {
  char* json = nullptr;
  EXPECT_EQ(upgrade_param_create(&p, &json), 0);
  std::string s = json != nullptr ? json : "";
  upgrade_param_destory(json);
  return s;
}

class ParamBackup : public rk::test::BoardRootTest {
 protected:
  rk::platform::VirtualClock vclock;
  rk::platform::ScopedClock scoped{vclock};
  void SetUp() override {
    board.write("/misc/provision.conf", std::string("log_cipher_key = ") + kKeyHex + "\nlog_cipher_iv = " + kIvHex + "\n");
    board.write("/sdcard/mmcblk0p1/DCIM/.keep", "");
  }
  std::string decrypt(const std::string& board_file) {
    const std::string sealed = board.read(board_file);
    const auto plain = rk::aes128_cbc_decrypt(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(sealed.data()), sealed.size()),
                                              *rk::parse_hex16(kKeyHex), *rk::parse_hex16(kIvHex));
    return plain ? std::string(plain->begin(), plain->end()) : "<undecryptable>";
  }
};

TEST_F(ParamBackup, DocumentCarriesTheBlockAcrossAndBack) {
  const RkCustomerParam before = sample_block();
  const std::string json = json_of(before);
  cJSON* doc = cJSON_Parse(json.c_str());
  ASSERT_NE(doc, nullptr);
  const cJSON* pir = cJSON_GetObjectItem(cJSON_GetObjectItem(cJSON_GetObjectItem(doc, "CustomerParam"), "PirRelated"), "DigPirPulseCount");
  EXPECT_EQ(cJSON_GetNumberValue(pir), 9) << "names of the backup document, not of the block";
  const cJSON* work = cJSON_GetArrayItem(cJSON_GetObjectItem(cJSON_GetObjectItem(cJSON_GetObjectItem(doc, "CustomerParam"), "Timer"), "WorkTime"), 1);
  EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(cJSON_GetObjectItem(work, "StopTime"), "Hour")), 21);
  cJSON_Delete(doc);

  RkCustomerParam after{};
  rk_customer_param_reset(&after, 0);
  ASSERT_EQ(upgrade_param_analysis(json.c_str(), &after), 0);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

TEST_F(ParamBackup, MissingGroupKeepsTheFlashValuesAndBadDocumentsChangeNothing) {
  RkCustomerParam p = sample_block();
  std::string json = json_of(p);
  cJSON* doc = cJSON_Parse(json.c_str());
  cJSON_DeleteItemFromObject(cJSON_GetObjectItem(doc, "CustomerParam"), "Timer");
  cJSON_ReplaceItemInObject(cJSON_GetObjectItem(cJSON_GetObjectItem(doc, "CustomerParam"), "mode"), "CamMode", cJSON_CreateNumber(1));
  char* edited = cJSON_PrintUnformatted(doc);
  cJSON_Delete(doc);

  RkCustomerParam flash = sample_block();
  flash.WorkTime2Stop.Hour = 3;
  flash.BatchTimeHour[0] = 11;
  ASSERT_EQ(upgrade_param_analysis(edited, &flash), 0);
  cJSON_free(edited);
  EXPECT_EQ(flash.CamMode, 1);
  EXPECT_EQ(flash.WorkTime2Stop.Hour, 3);
  EXPECT_EQ(flash.BatchTimeHour[0], 11);

  const RkCustomerParam untouched = flash;
  EXPECT_EQ(upgrade_param_analysis("{not json", &flash), -1);
  EXPECT_EQ(upgrade_param_analysis(R"({"CustomerParam":{"mode":{"CamMode":250}}})", &flash), 0);
  EXPECT_EQ(std::memcmp(&untouched, &flash, sizeof flash), 0) << "out-of-range value kept out";
}

TEST_F(ParamBackup, KeyAndDocumentAreStoredEncryptedAndRestored) {
  board.write(RK_DEVICE_CERT, "-----BEGIN CERTIFICATE-----\nabc\n");
  board.write(RK_DEVICE_KEY, "-----BEGIN EC PRIVATE KEY-----\nsecret\n");
  *rk_get_rokan_param() = sample_block();
  ASSERT_EQ(rk_upgrade_ota_param_bak(), 0);
  EXPECT_EQ(board.read(RK_UPGRADE_CERT_BACKUP), "-----BEGIN CERTIFICATE-----\nabc\n");
  EXPECT_EQ(board.read(RK_UPGRADE_KEY_BACKUP).find("PRIVATE KEY"), std::string::npos) << "no key in the clear on the card";
  EXPECT_EQ(decrypt(RK_UPGRADE_KEY_BACKUP), "-----BEGIN EC PRIVATE KEY-----\nsecret\n");
  EXPECT_EQ(board.read(RK_UPGRADE_BACKUP).find("s3cret"), std::string::npos);
  EXPECT_NE(decrypt(RK_UPGRADE_BACKUP).find("\"FtpPassword\":\t\"s3cret-pass\""), std::string::npos);

  // The boot loader replaced the partition: no key, factory settings.
  std::filesystem::remove(board.real(RK_DEVICE_KEY));
  std::filesystem::remove(board.real(RK_DEVICE_CERT));
  board.write(RK_DSP_UPGRADE_SD_BIN, "image");
  rk_customer_param_reset(rk_get_rokan_param(), 0);
  ASSERT_EQ(rk_upgrade_ota_param_recover(), 0);
  EXPECT_EQ(board.read(RK_DEVICE_KEY), "-----BEGIN EC PRIVATE KEY-----\nsecret\n");
  EXPECT_EQ(board.read(RK_DEVICE_CERT), "-----BEGIN CERTIFICATE-----\nabc\n");
  for (const char* gone : {RK_UPGRADE_BACKUP, RK_UPGRADE_KEY_BACKUP, RK_UPGRADE_CERT_BACKUP, RK_DSP_UPGRADE_SD_BIN}) {
    EXPECT_FALSE(board.exists(gone)) << gone;
  }
  EXPECT_EQ(rk_get_rokan_param()->PirSensitivity, 7);
  // Saved at once: the block on flash has the restored values.
  RkCustomerParam flash{};
  ASSERT_EQ(rk_get_para_from_flash(0, &flash), 0);
  EXPECT_EQ(flash.PirSensitivity, 7);
  EXPECT_STREQ(flash.FtpPassword, "s3cret-pass");
}

TEST_F(ParamBackup, NothingWrittenWhenTheKeyIsMissingOrNoCipherIsSet) {
  ASSERT_EQ(rk_upgrade_ota_param_bak(), 0);
  EXPECT_FALSE(board.exists(RK_UPGRADE_KEY_BACKUP));
  EXPECT_FALSE(board.exists(RK_UPGRADE_CERT_BACKUP));
  EXPECT_TRUE(board.exists(RK_UPGRADE_BACKUP));

  std::filesystem::remove(board.real(RK_UPGRADE_BACKUP));
  board.write("/misc/provision.conf", "# no cipher\n");
  board.write(RK_DEVICE_KEY, "key");
  EXPECT_EQ(rk_upgrade_ota_param_bak(), -1);
  EXPECT_FALSE(board.exists(RK_UPGRADE_KEY_BACKUP));
  EXPECT_FALSE(board.exists(RK_UPGRADE_BACKUP));
}

TEST_F(ParamBackup, NoBackupMeansNoUpgradeHappened) {
  board.write(RK_DSP_UPGRADE_SD_BIN, "image");
  EXPECT_EQ(rk_upgrade_ota_param_recover(), 0);
  EXPECT_TRUE(board.exists(RK_DSP_UPGRADE_SD_BIN));
}

}  // namespace
