// The card flows against the board-tool stand-ins of sim/bin, each case on its own board root.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "rk_clock.h"
#include "rk_mcu_types.h"
#include "rk_param.h"
#include "rk_test_board.h"
#include "rk_upgrade.h"
#include "rk_upgrade_env.h"
#include "upgrade_test_support.h"

namespace {

using rk::upgrade::test::make_cfg;
using rk::upgrade::test::md5_of;

constexpr const char* kTools[][2] = {
    {"/usr/etc/fw_setenv", "fw_setenv"},        {"/appfs/bin/upgrade_partition", "upgrade_partition"},
    {"/customer/QFirehose", "QFirehose"},       {"/customer/QDloader", "QDloader"},
    {"/customer/QDownload", "QDownload"},       {"/bin/unzip", "unzip"},
    {"/bin/rmmod", "rmmod"},                    {"/bin/insmod", "insmod"},
};

class UpgradeFlows : public rk::test::BoardRootTest {
 protected:
  rk::platform::VirtualClock vclock;
  rk::platform::ScopedClock scoped{vclock};
  int battery = 80;
  int upgrade_status = 5;
  std::vector<int> update_statuses;
  std::vector<int> power_offs;

  void SetUp() override {
    ::setenv("RK_BOARD_ROOT", board.root().c_str(), 1);
    board.write("/sdcard/mmcblk0p1/DCIM/.keep", "");
    for (const auto& t : kTools) {
      board.write(std::string(t[0]) + ".tmp", "");
      std::filesystem::remove(board.real(std::string(t[0]) + ".tmp"));
      std::filesystem::create_symlink(std::string(RK_SOURCE_DIR "/sim/bin/") + t[1], board.real(t[0]));
    }
    board.write("/misc/provision.conf", "log_cipher_key = 00112233445566778899aabbccddeeff\n"
                                        "log_cipher_iv = 0102030405060708090a0b0c0d0e0f10\n");
    rk::upgrade::UpgradeEnv e;
    e.battery_percent = [this] { return battery; };
    e.set_upgrade_status = [this](int s) { upgrade_status = s; };
    e.get_upgrade_status = [this] { return upgrade_status; };
    e.set_update_status = [this](int s) { update_statuses.push_back(s); };
    e.sd_status = [] { return 1; };
    e.sd_mounted = [] { return true; };
    e.power_off_now = [this](int type) { power_offs.push_back(type); };
    rk::upgrade::install_env(std::move(e));
    rk_set_poweron_type(5);
    rk_customer_param_reset(rk_get_rokan_param(), 0);
  }
  void TearDown() override {
    rk::upgrade::install_env({});
    ::unsetenv("RK_BOARD_ROOT");
  }

  // Argument vectors a stand-in recorded, one JSON array a line.
  std::vector<std::string> argv_lines(const std::string& tool) {
    const std::string path = "/run/sim-bin/" + tool + ".argv";
    if (!board.exists(path)) return {};
    std::istringstream in(board.read(path));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  void put_dsp_package(const std::string& image, bool right_md5) {
    auto md5 = md5_of(image);
    if (!right_md5) md5[0] ^= 0xFF;
    board.write(RK_DSP_UPGRADE_BIN, image);
    const auto cfg = make_cfg("RXP4KBsW6T2,RXP4KBsW6T3", "RXP4KBsW6T4", 0, 0, md5);
    board.write(RK_DSP_UPGRADE_CFG, std::string(cfg.begin(), cfg.end()));
  }
  void set_module(const char* version) {
    std::snprintf(rk_get_rokan_param()->ModuleVersion, sizeof rk_get_rokan_param()->ModuleVersion, "%s", version);
  }
};

TEST_F(UpgradeFlows, GoodApplicationPackageIsPreparedThenHandedToTheBootLoader) {
  put_dsp_package("new application image", true);
  ASSERT_EQ(rk_dsp_upgrade_file_check_need_upgrade_or_not(), 0);
  EXPECT_EQ(board.read(RK_DSP_UPGRADE_SD_BIN), "new application image");
  EXPECT_FALSE(board.exists(RK_DSP_UPGRADE_BIN));
  EXPECT_FALSE(board.exists(RK_DSP_UPGRADE_CFG));

  EXPECT_EQ(rk_do_upgrade_flow(), 2);
  EXPECT_EQ(argv_lines("fw_setenv"), (std::vector<std::string>{R"(["sdautoupgrade", "1"])"}));
  EXPECT_TRUE(board.exists(RK_UPGRADE_BACKUP));
  EXPECT_EQ(power_offs, std::vector<int>{5});
}

TEST_F(UpgradeFlows, FactoryModeKeepsARefusedPackageAndDropsOnlyTheFlag) {
  put_dsp_package("image", false);
  board.write(RK_DSP_UPGRADE_SET_UP_FLAG, "");
  EXPECT_EQ(rk_dsp_upgrade_file_check_need_upgrade_or_not(), -11);
  EXPECT_TRUE(board.exists(RK_DSP_UPGRADE_BIN));
  EXPECT_FALSE(board.exists(RK_DSP_UPGRADE_SET_UP_FLAG));
  EXPECT_FALSE(board.exists(RK_DSP_UPGRADE_SD_BIN));
  // Outside factory mode the corrupt package goes, so it is not tried again.
  EXPECT_EQ(rk_dsp_upgrade_file_check_need_upgrade_or_not(), -11);
  EXPECT_FALSE(board.exists(RK_DSP_UPGRADE_BIN));
  EXPECT_FALSE(board.exists(RK_DSP_UPGRADE_SD_BIN));
}

class BatteryEdge : public UpgradeFlows, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(BatteryEdge, FortyPercentIsEnough) {
  board.write(RK_DSP_UPGRADE_SD_BIN, "image");
  battery = GetParam().first;
  EXPECT_EQ(rk_do_upgrade_flow(), GetParam().second);
  EXPECT_EQ(argv_lines("fw_setenv").size(), GetParam().second == 2 ? 1u : 0u);
  EXPECT_EQ(board.exists(RK_UPGRADE_BACKUP), GetParam().second == 2);
}
INSTANTIATE_TEST_SUITE_P(Table, BatteryEdge, ::testing::Values(std::pair{39, 0}, std::pair{40, 2}, std::pair{0, 0}));

TEST_F(UpgradeFlows, BootLoaderEnvironmentFailureStopsTheUpgrade) {
  board.write(RK_DSP_UPGRADE_SD_BIN, "image");
  board.write("/run/sim-bin/fw_setenv.fail", "1");
  EXPECT_EQ(rk_do_upgrade_flow(), -1);
  EXPECT_TRUE(power_offs.empty());
  EXPECT_FALSE(board.exists(RK_UPGRADE_BACKUP)) << "the next start must not take itself for an upgraded one";
  EXPECT_EQ(update_statuses.back(), 2);
}

TEST_F(UpgradeFlows, MissingImageReturnsOne) {
  EXPECT_EQ(rk_do_upgrade_flow(), 1);
  EXPECT_TRUE(argv_lines("fw_setenv").empty());
}

struct ModuleCase {
  const char* name;
  const char* version;
  const char* package_dir;  // created before the run ("" none)
  int result;
  const char* qfirehose_argv;  // "" not run
};

class ModuleFlows : public UpgradeFlows, public ::testing::WithParamInterface<ModuleCase> {};

TEST_P(ModuleFlows, VariantAndFolderChooseTheFlashingCommand) {
  const ModuleCase& c = GetParam();
  set_module(c.version);
  if (*c.package_dir) board.write(std::string(c.package_dir) + "/firehose.xml", "x");
  EXPECT_EQ(rk_sd_module_update_all(0), c.result);
  const auto lines = argv_lines("QFirehose");
  if (*c.qfirehose_argv) {
    EXPECT_EQ(lines, std::vector<std::string>{c.qfirehose_argv});
  } else {
    EXPECT_TRUE(lines.empty());
  }
}
INSTANTIATE_TEST_SUITE_P(
    Table, ModuleFlows,
    ::testing::Values(ModuleCase{"eg95na_first_card", "EG95NAXDR02A01M4G", "/sdcard/mmcblk0p1/EG95NA", 0,
                                 R"(["-f", "/sdcard/mmcblk0p1/EG95NA"])"},
                      ModuleCase{"eg95na_second_card", "EG95NAXDR02A01M4G", "/sdcard/mmcblk1p1/EG95NA", 0,
                                 R"(["-f", "/sdcard/mmcblk1p1/EG95NA"])"},
                      ModuleCase{"eg91ex", "EG91EXGAR08A05M1G", "/sdcard/mmcblk0p1/EG91EX", 0,
                                 R"(["-f", "/sdcard/mmcblk0p1/EG91EX"])"},
                      ModuleCase{"unknown_module", "BG96MAR02A07M1G", "/sdcard/mmcblk0p1/EG95NA", 2049, ""},
                      ModuleCase{"no_package_folder", "EG95NAXDR02A01M4G", "", 2050, ""}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(UpgradeFlows, FlashingToolResultIsReported) {
  set_module("EG95NAXDR02A01M4G");
  board.write("/sdcard/mmcblk0p1/EG95NA/firehose.xml", "x");
  board.write("/run/sim-bin/QFirehose.fail", "5");
  EXPECT_EQ(rk_sd_module_update_all(1), 5);
  EXPECT_TRUE(power_offs.empty()) << "no power-off as if it had worked";
}

TEST_F(UpgradeFlows, Eg915geuPackageGoesToTheDownloaderAsOneArgument) {
  set_module("EG915GEUABR03A01M08");
  board.write("/sdcard/mmcblk0p1/x;reboot;EG915GEU.pac", "x");
  board.write("/sdcard/mmcblk0p1/EG915GEUABR03A02 new.pac", "x");
  EXPECT_EQ(rk_module_upgrade(), -1) << "no plain package name";
  EXPECT_TRUE(argv_lines("QDloader").empty());
  EXPECT_EQ(upgrade_status, 5);

  board.write("/sdcard/mmcblk0p1/EG915GEUABR03A02.pac", "x");
  EXPECT_EQ(rk_module_upgrade(), 2);
  EXPECT_EQ(argv_lines("QDloader"), (std::vector<std::string>{R"(["-f", "/sdcard/mmcblk0p1/EG915GEUABR03A02.pac"])"}));

  board.write("/run/sim-bin/QDloader.fail", "3");
  update_statuses.clear();
  EXPECT_EQ(rk_module_upgrade(), -1);
  EXPECT_EQ(update_statuses.back(), 2);
}

TEST_F(UpgradeFlows, Eg915qnaFlashesThroughItsDownloadPort) {
  set_module("EG915QNAAAR03A01");
  board.write("/sdcard/mmcblk0p1/EG915QNA/local.ini", "x");
  board.write("/dev/ttyACM0", "");
  EXPECT_EQ(rk_module_update_by_sd_file(4), 0);
  EXPECT_EQ(argv_lines("QDownload"),
            (std::vector<std::string>{R"(["-u", "/sdcard/mmcblk0p1/EG915QNA", "-n"])",
                                      R"(["-c", "/sdcard/mmcblk0p1/EG915QNA/local.ini", "-p", "/dev/ttyACM0", "-B", "BL AP CP OTHER1", "-r"])"}));
  EXPECT_EQ(argv_lines("rmmod"), std::vector<std::string>{R"(["cdc-acm"])"});
}

TEST_F(UpgradeFlows, PartitionWriterIsTriedTenTimes) {
  EXPECT_EQ(rk_fw_upgrade(3, "/sdcard/mmcblk0p1/kernel.img"), 0);
  EXPECT_EQ(argv_lines("upgrade_partition"), std::vector<std::string>{R"(["-p", "/dev/mtd3", "/sdcard/mmcblk0p1/kernel.img"])"});
  board.write("/run/sim-bin/upgrade_partition.fail", "1");
  EXPECT_EQ(rk_fw_upgrade(3, "/sdcard/mmcblk0p1/kernel.img"), -1);
  EXPECT_EQ(argv_lines("upgrade_partition").size(), 11u);
  EXPECT_EQ(rk_fw_upgrade(9, "x"), -1);
}

TEST_F(UpgradeFlows, McuPackageCheckCreatesTheFlagOrDeletesThePackage) {
  // The MCU version cannot be read here (no MCU): only a package that ignores it passes.
  const std::string image(1000, 'm');
  board.write(RK_MCU_UPGRADE_BIN, image);
  auto cfg = make_cfg("QPPM1.2.3", "QPPM1.2.4", 0x08, 0x08, md5_of(image));
  board.write(RK_MCU_UPGRADE_CFG, std::string(cfg.begin(), cfg.end()));
  EXPECT_EQ(rk_mcu_upgrade_file_check_need_upgrade_or_not(), 0);
  EXPECT_TRUE(board.exists(RK_MCU_UPGRADE_APP_FLAG));
  cfg = make_cfg("QPPM1.2.3", "QPPM1.2.4", 0x08, 0x08, md5_of("other"));
  board.write(RK_MCU_UPGRADE_CFG, std::string(cfg.begin(), cfg.end()));
  EXPECT_EQ(rk_mcu_upgrade_file_check_need_upgrade_or_not(), -11);
  EXPECT_FALSE(board.exists(RK_MCU_UPGRADE_BIN));
}

}  // namespace
