#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>

#include "rk_files.h"
#include "rk_test_board.h"
#include "rk_upgrade.h"
#include "rk_upgrade_archive.h"

namespace {

const std::string kFixtures = RK_SOURCE_DIR "/tests/unit/rk_upgrade/fixtures/";

std::vector<uint8_t> fixture(const std::string& name) {
  std::ifstream f(kFixtures + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Archives written by Python's zipfile (fixtures/), read back by the program's own reader.
TEST(ZipEntries, NamesComeFromTheCentralDirectory) {
  using V = std::vector<std::string>;
  EXPECT_EQ(rk::upgrade::zip_entry_names(fixture("good.zip"), 0), (V{"DSP_UPGRADE.bin", "DSP_UPGRADE.CFG", "README.txt"}));
  EXPECT_EQ(rk::upgrade::zip_entry_names(fixture("hostile.zip"), 0), (V{"DSP_UPGRADE.bin", "../backup.txt"}));
  EXPECT_EQ(rk::upgrade::zip_entry_names(fixture("commented.zip"), 0), (V{"EG95NA/update.bin"}))
      << "an end-record signature inside the comment is not the end record";
  const std::string page = "<html><body>404 Not Found</body></html>";
  EXPECT_FALSE(rk::upgrade::zip_entry_names(std::vector<uint8_t>(page.begin(), page.end()), 0));
  auto cut = fixture("good.zip");
  cut.resize(cut.size() - 30);
  EXPECT_FALSE(rk::upgrade::zip_entry_names(cut, 0)) << "a cut download";
}

TEST(ZipEntries, OnlyRelativeNamesInsideTheFolderAreSafe) {
  for (const char* ok : {"DSP_UPGRADE.bin", "EG95NA/update.bin", "MODULE_OTA/", "a/./b", "x..y"}) {
    EXPECT_TRUE(rk::upgrade::zip_entry_is_safe(ok)) << ok;
  }
  for (const char* bad : {"../backup.txt", "a/../../b", "..", "/misc/key", "a\\..\\b", "C:/x", "", "a\nb"}) {
    EXPECT_FALSE(rk::upgrade::zip_entry_is_safe(bad)) << bad;
  }
}

TEST(PlainNames, OnlySafeCharacters) {
  for (const char* ok : {"EG915GEUABR03A01.pac", "x-1_2.pac", "DSP_UPGRADE.bin"}) EXPECT_TRUE(rk::upgrade::is_plain_file_name(ok)) << ok;
  for (const char* bad : {"x;reboot;EG915GEU.pac", "a b.pac", "$(id)EG915GEU.pac", ".hidden", "", "a/b", "EG915GEU.pac\n"}) {
    EXPECT_FALSE(rk::upgrade::is_plain_file_name(bad)) << bad;
  }
}

class ArchiveOnBoard : public rk::test::BoardRootTest {
 protected:
  void SetUp() override {
    // The stand-ins find the root the way the program's children do on a host.
    ::setenv("RK_BOARD_ROOT", board.root().c_str(), 1);
    board.write("/bin/.keep", "");
    std::filesystem::create_symlink(RK_SOURCE_DIR "/sim/bin/unzip", board.real("/bin/unzip"));
  }
  void TearDown() override { ::unsetenv("RK_BOARD_ROOT"); }
  void put(const std::string& fixture_name, const std::string& board_file) {
    const auto b = fixture(fixture_name);
    board.write(board_file, std::string(b.begin(), b.end()));
  }
};

TEST_F(ArchiveOnBoard, GoodArchiveUnpacksIntoItsOwnFolderAndOnlyExpectedFilesMove) {
  put("good.zip", "/sdcard/mmcblk0p1/FW_OTA.zip");
  ASSERT_EQ(rk::upgrade::unpack_zip("/sdcard/mmcblk0p1/FW_OTA.zip", "/sdcard/mmcblk0p1/OTA_UNPACK"), 0);
  EXPECT_EQ(board.read("/sdcard/mmcblk0p1/OTA_UNPACK/DSP_UPGRADE.bin"), "dsp");
  EXPECT_EQ(rk::upgrade::move_expected("/sdcard/mmcblk0p1/OTA_UNPACK", "DSP_UPGRADE.bin", "/sdcard/mmcblk0p1"), 1);
  EXPECT_EQ(rk::upgrade::move_expected("/sdcard/mmcblk0p1/OTA_UNPACK", "MCU_UPGRADE.bin", "/sdcard/mmcblk0p1"), 0);
  EXPECT_EQ(board.read("/sdcard/mmcblk0p1/DSP_UPGRADE.bin"), "dsp");
  EXPECT_FALSE(board.exists("/sdcard/mmcblk0p1/README.txt"));
}

TEST_F(ArchiveOnBoard, HostileArchivesAreRefusedBeforeUnzipRuns) {
  board.write("/sdcard/mmcblk0p1/backup.txt", "mine");
  for (const char* name : {"hostile.zip", "absolute.zip"}) {
    put(name, "/sdcard/mmcblk0p1/FW_OTA.zip");
    EXPECT_EQ(rk::upgrade::unpack_zip("/sdcard/mmcblk0p1/FW_OTA.zip", "/sdcard/mmcblk0p1/OTA_UNPACK"), -1) << name;
  }
  EXPECT_EQ(board.read("/sdcard/mmcblk0p1/backup.txt"), "mine");
  EXPECT_FALSE(board.exists("/run/sim-bin/unzip.args")) << "unzip never saw a hostile archive";
}

TEST_F(ArchiveOnBoard, FailingUnzipLeavesNoFolder) {
  put("good.zip", "/sdcard/mmcblk0p1/FW_OTA.zip");
  board.write("/run/sim-bin/unzip.fail", "9");
  EXPECT_EQ(rk::upgrade::unpack_zip("/sdcard/mmcblk0p1/FW_OTA.zip", "/sdcard/mmcblk0p1/OTA_UNPACK"), -1);
  EXPECT_FALSE(board.exists("/sdcard/mmcblk0p1/OTA_UNPACK"));
}

TEST_F(ArchiveOnBoard, ModulePackageNameMustBePlain) {
  // Alphabetically the hostile name comes first; it must never be chosen.
  board.write("/sdcard/mmcblk0p1/$(reboot)EG915GEU.pac", "x");
  board.write("/sdcard/mmcblk0p1/x;reboot;EG915GEU.pac", "x");
  char path[256] = {};
  EXPECT_EQ(rk_gprs_module_ota_ugrade_file_get(path, sizeof path), -1);
  board.write("/sdcard/mmcblk0p1/EG915GEUABR03A02.pac", "x");
  board.write("/sdcard/mmcblk0p1/zEG915GEU.pac", "x");
  ASSERT_EQ(rk_gprs_module_ota_ugrade_file_get(path, sizeof path), 0);
  EXPECT_STREQ(path, "/sdcard/mmcblk0p1/EG915GEUABR03A02.pac");
  char small[8];
  EXPECT_EQ(rk_gprs_module_ota_ugrade_file_get(small, sizeof small), -1);
}

}  // namespace
