// "Parameter.cfg" built here byte by byte from the file's published offsets (header at 0,
// directories at 16, 256 and 384, entries of big-endian offset and length), never from the
// program's structs: a full valid file, single sections, out-of-range values, wrong lengths,
// truncated files and values outside the file. A refused file leaves both blocks unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "rk_log_hooks.h"
#include "rk_param.h"
#include "rk_param_cfg.h"
#include "rk_test_board.h"

namespace {

constexpr size_t kModuleDir = 16, kCameraDir = 256, kOtherDir = 384;
// Each of the three tables gives the value lengths in bytes, indexed by the entry's place in its
// directory.
constexpr size_t kModuleLen[10] = {1, 64, 64, 32, 64, 64, 64, 6, 64, 32};
constexpr size_t kCameraLen[16] = {1, 1, 1, 1, 1, 1, 6, 1, 6, 1, 16, 1, 16, 1, 1, 1};
constexpr size_t kOtherLen[10] = {1, 1, 1, 1, 1, 14, 1, 1, 1, 1};

// A configuration file under construction: values are appended after the directories and
// their entries point at them.
class CfgBuilder {
 public:
  // The 420 zero bytes cover the header and all directories: the last one starts at 384 and takes
  // 10 entries of 3 bytes, up to 414. In flags, 1 stands for the module section, 2 for the camera
  // and 4 for the other settings.
  explicit CfgBuilder(uint8_t flags) : b_(420, 0) {
    b_[0] = 'C', b_[1] = 'M', b_[2] = 'S', b_[3] = flags, b_[4] = 2, b_[5] = 1;
  }
  // Pads the value with zero bytes, or cuts it, to the given length. Calling it again for the same
  // index appends a second value and redirects the entry to it, which is how the refused cases
  // spoil a single setting of a valid section.
  CfgBuilder& value(size_t dir, size_t index, std::string bytes, size_t length) {
    bytes.resize(length, '\0');
    // Taken before the insert, so it is the offset of the first new byte; the first value of a
    // file lands at 420.
    const size_t at = b_.size();
    b_.insert(b_.end(), bytes.begin(), bytes.end());
    return entry(dir, index, at, length);
  }
  CfgBuilder& byte(size_t dir, size_t index, uint8_t v) { return value(dir, index, std::string(1, static_cast<char>(v)), 1); }
  // Writes only the directory entry, with no check on the offset, so a test can point outside the
  // file. Entry 13 of the camera directory sits at 256 + 39 = 295, and offset 0xFFF0 is stored as
  // 0xFF, 0xF0.
  CfgBuilder& entry(size_t dir, size_t index, size_t offset, size_t length) {
    b_[dir + 3 * index] = static_cast<uint8_t>(offset >> 8);
    b_[dir + 3 * index + 1] = static_cast<uint8_t>(offset & 0xff);
    b_[dir + 3 * index + 2] = static_cast<uint8_t>(length);
    return *this;
  }
  std::vector<uint8_t>& bytes() { return b_; }

 private:
  std::vector<uint8_t> b_;
};

// The builder is passed and returned by value, so sections can be nested in one expression. A SIM
// value of 1 is accepted; the refused cases pass 2.
CfgBuilder module_section(CfgBuilder b, uint8_t sim_value = 1, std::string apn = "apn.cfg") {
  b.byte(kModuleDir, 0, sim_value).value(kModuleDir, 1, apn, 64).value(kModuleDir, 2, "user1", 64).value(kModuleDir, 3, "pw1", 32);
  // The remaining entries get a dummy text, but each with the length the table gives for it.
  for (size_t i = 4; i < 10; ++i) b.value(kModuleDir, i, "x", kModuleLen[i]);
  return b;
}

CfgBuilder camera_section(CfgBuilder b, uint8_t megapixels = 8) {
  b.byte(kCameraDir, 0, 1)                         // video
      .byte(kCameraDir, 1, megapixels)             // image size
      .byte(kCameraDir, 2, 2)                      // multi-shot interval
      .byte(kCameraDir, 3, 2)                      // flash: low
      .byte(kCameraDir, 4, 6)                      // analog PIR
      .byte(kCameraDir, 5, 1)                      // PIR delay on
      .value(kCameraDir, 6, "001530", 6)           // PIR delay
      .byte(kCameraDir, 7, 1)                      // time-lapse on
      .value(kCameraDir, 8, "020000", 6)           // interval
      .byte(kCameraDir, 9, 1)                      // work time 1 on
      .value(kCameraDir, 10, "063000-184500", 16)  // work time 1
      .byte(kCameraDir, 11, 0)                     // work time 2 off
      .value(kCameraDir, 12, "000000-000000", 16)  // work time 2
      .byte(kCameraDir, 13, 42)                    // send max
      .byte(kCameraDir, 14, 3)                     // GprsMode 4
      .byte(kCameraDir, 15, 2);                    // video size
  return b;
}

// The date is read as year, month, day, hour, minute and second, and set_clock decides whether it
// is used. The time zone is a signed byte: 0xFB is 251, and 251 - 256 = -5.
CfgBuilder other_section(CfgBuilder b, std::string date = "20250304050607", uint8_t set_clock = 1) {
  b.byte(kOtherDir, 0, 0)            // stamp off
      .byte(kOtherDir, 1, 2)         // lithium
      .byte(kOtherDir, 2, 0)         // no loop
      .byte(kOtherDir, 3, 1)         // DD-MM-YYYY
      .byte(kOtherDir, 4, set_clock)
      .value(kOtherDir, 5, date, 14)
      .byte(kOtherDir, 6, 1)
      .byte(kOtherDir, 7, 0xFB)  // -5 hours
      .byte(kOtherDir, 8, 1)
      .byte(kOtherDir, 9, 2);
  return b;
}

class ParamCfg : public rk::test::BoardRootTest {
 protected:
  void SetUp() override {
    rk::param::reset_for_tests();
    rk::log::set_console_writer([this](std::string_view t) { log.append(t); });
    c = *rk_get_http_param();
    s = *rk_get_http_statistics();
    // These values differ from the ones the sections carry, so an applied setting can be told from
    // one left alone.
    c.CamMode = 0, c.ImgSize = 4, c.StampSwitch = 1, c.SendMaxNum = 5;
    std::snprintf(s.ApnGPRS, sizeof s.ApnGPRS, "old.apn");
    // Copies the raw bytes, padding included, because unchanged() compares with memcmp. It has to
    // come after the last change to either block.
    std::memcpy(&c_before, &c, sizeof c);
    std::memcpy(&s_before, &s, sizeof s);
  }
  void TearDown() override {
    rk::log::reset_for_tests();
    rk::param::reset_for_tests();
  }
  // Writes the bytes to the card and applies them to the fixture's own blocks. Clock requests are
  // collected in clocks and the real clock is not touched.
  int apply(const std::vector<uint8_t>& bytes) {
    board.write(rk::http::cfg::kCfgFile, std::string(bytes.begin(), bytes.end()));
    return rk::http::cfg::apply_cfg_file(rk::http::cfg::kCfgFile, c, s,
                                         [this](const rk::platform::CivilTime& t) { clocks.push_back(t); });
  }
  bool unchanged() const {
    return std::memcmp(&c, &c_before, sizeof c) == 0 && std::memcmp(&s, &s_before, sizeof s) == 0;
  }
  RkHttpCustomerParam c{}, c_before{};
  RkHttpStatistics s{}, s_before{};
  std::vector<rk::platform::CivilTime> clocks;
  std::string log;
};

TEST_F(ParamCfg, ValidFileAppliesEverySection) {
  auto b = other_section(camera_section(module_section(CfgBuilder(0x07))));
  ASSERT_EQ(apply(b.bytes()), 0) << log;
  EXPECT_EQ(s.SimAutoType, 0);  // value 1: automatic
  EXPECT_STREQ(s.ApnGPRS, "apn.cfg");
  EXPECT_STREQ(s.ApnUsername, "user1");
  EXPECT_STREQ(s.ApnPassword, "pw1");
  EXPECT_EQ(log.find("pw1"), std::string::npos) << "the APN password was logged";
  EXPECT_EQ(c.CamMode, 1);
  // Several values are translated on the way in: image size 8 becomes 3, flash 2 becomes 1 and the
  // mode byte 3 becomes GprsMode 4.
  EXPECT_EQ(c.ImgSize, 3);
  EXPECT_NE(log.find("8M(3072x1728)"), std::string::npos);
  EXPECT_EQ(c.MultishotInterval, 2);
  EXPECT_EQ(c.FlashLed, 1);
  EXPECT_EQ(c.PirSensitivity, 6);
  EXPECT_EQ(c.PirDelaySwitch, 1);
  // The file holds "001530", two digits each for hour, minute and second.
  EXPECT_EQ(c.PirDelayTime.Min, 15);
  EXPECT_EQ(c.PirDelayTime.Sec, 30);
  EXPECT_EQ(c.TimelapseTime.Hour, 2);
  EXPECT_EQ(c.WorkTime1Start.Hour, 6);
  EXPECT_EQ(c.WorkTime1Start.Min, 30);
  EXPECT_EQ(c.WorkTime1Stop.Hour, 18);
  EXPECT_EQ(c.WorkTime1Stop.Min, 45);
  EXPECT_EQ(c.SendMaxNum, 42);
  EXPECT_EQ(c.GprsMode, 4);
  EXPECT_EQ(c.VideoSize, 2);
  EXPECT_EQ(c.StampSwitch, 0);
  EXPECT_EQ(c.BatteryType, 2);
  EXPECT_EQ(c.DateStyle, 1);
  EXPECT_EQ(c.TimeZone, -5);
  EXPECT_EQ(c.GPSalarm, 2);
  ASSERT_EQ(clocks.size(), 1u);
  EXPECT_EQ(clocks[0].year, 2025);
  EXPECT_EQ(clocks[0].month, 3);
  EXPECT_EQ(clocks[0].second, 7);
}

TEST_F(ParamCfg, CameraOnlyFileChangesOnlyCameraSettings) {
  // The other sections' values are in the file, but their flags are clear.
  auto b = other_section(camera_section(module_section(CfgBuilder(0x02))));
  ASSERT_EQ(apply(b.bytes()), 0) << log;
  EXPECT_EQ(c.CamMode, 1);
  EXPECT_EQ(c.StampSwitch, 1);
  // Module values go to the statistics block, so with that flag clear the block must be identical
  // byte for byte.
  EXPECT_EQ(std::memcmp(&s, &s_before, sizeof s), 0);
  EXPECT_TRUE(clocks.empty());
}

// Unlike a camera mode out of range, an unknown image size does not refuse the file: 7 is replaced
// by the default, stored as 5.
TEST_F(ParamCfg, UnknownImageSizeGivesThreeMegapixels) {
  auto b = camera_section(CfgBuilder(0x02), 7);
  ASSERT_EQ(apply(b.bytes()), 0) << log;
  EXPECT_EQ(c.ImgSize, 5);
  EXPECT_NE(log.find("Unknown Param,default ImageSize [3M]"), std::string::npos);
}

// The 63 characters fit the file's 64-byte value, but the stored text ends after 39. The user name
// must still be right, so the cut did not disturb the value next applied.
TEST_F(ParamCfg, LongApnIsCutToItsField) {
  auto b = module_section(CfgBuilder(0x01), 1, std::string(63, 'a'));
  ASSERT_EQ(apply(b.bytes()), 0) << log;
  EXPECT_EQ(std::string(s.ApnGPRS), std::string(39, 'a'));
  EXPECT_STREQ(s.ApnUsername, "user1");
}

TEST_F(ParamCfg, ClockIsSetOnlyWhenAsked) {
  auto b = other_section(CfgBuilder(0x04), "20250304050607", 0);
  ASSERT_EQ(apply(b.bytes()), 0) << log;
  EXPECT_TRUE(clocks.empty());
}

// Files the program must refuse as a whole: both blocks stay as they were.
struct RefusedCase {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
  // Part of the log text that must appear, so that a file refused for some other reason does not
  // pass.
  const char* logged;
};
class ParamCfgRefused : public ParamCfg, public ::testing::WithParamInterface<RefusedCase> {};
TEST_P(ParamCfgRefused, KeepsBothBlocks) {
  EXPECT_EQ(apply(GetParam().make()), -1);
  EXPECT_TRUE(unchanged());
  EXPECT_NE(log.find(GetParam().logged), std::string::npos) << log;
}

// Returns a copy, which is needed because bytes() refers into a temporary builder that is gone
// after this statement.
std::vector<uint8_t> full() { return other_section(camera_section(module_section(CfgBuilder(0x07)))).bytes(); }

// The error code uses the same bits as the flags: a bad date reports 4 and a bad SIM value reports
// 1. In "module_fails_camera_fine" the valid camera section must not be applied either. Ranges are
// half-open, so [0,24) refuses 24.
INSTANTIATE_TEST_SUITE_P(
    Files, ParamCfgRefused,
    ::testing::Values(
        RefusedCase{"bad_date", [] { return other_section(camera_section(module_section(CfgBuilder(0x07))), "20251304050607").bytes(); },
                    "Error Code: [0x00000004]"},
        RefusedCase{"year_2021", [] { return other_section(CfgBuilder(0x04), "20210101000000").bytes(); },
                    "Parameter[2021] out of normal range [2022,2101)!!!"},
        RefusedCase{"camera_mode_three",
                    [] {
                      auto b = camera_section(CfgBuilder(0x02));
                      b.byte(kCameraDir, 0, 3);
                      return b.bytes();
                    },
                    "Parameter[3] out of normal range [0,3)!!!"},
        RefusedCase{"module_fails_camera_fine", [] { return camera_section(module_section(CfgBuilder(0x03), 2)).bytes(); },
                    "Error Code: [0x00000001]"},
        RefusedCase{"wrong_length",
                    [] {
                      auto b = camera_section(CfgBuilder(0x02));
                      // The entry and the appended value agree on 2 bytes, so it is the comparison
                      // with the expected length of 1 that refuses the file.
                      b.value(kCameraDir, 4, "\x05\x05", 2);
                      return b.bytes();
                    },
                    "Error data len [2],refer lenth[1]"},
        RefusedCase{"hour_24_in_work_time",
                    [] {
                      auto b = camera_section(CfgBuilder(0x02));
                      b.value(kCameraDir, 10, "240000-010000", 16);
                      return b.bytes();
                    },
                    "Parameter[24] out of normal range [0,24)!!!"},
        RefusedCase{"apn_with_quote", [] { return module_section(CfgBuilder(0x01), 1, "apn\",\"x").bytes(); }, "refused"},
        RefusedCase{"value_past_the_end",
                    [] {
                      auto b = camera_section(CfgBuilder(0x02));
                      b.entry(kCameraDir, 13, 0xFFF0, 1);
                      return b.bytes();
                    },
                    "lies outside the file"},
        RefusedCase{"truncated_mid_values",
                    [] {
                      auto v = full();
                      // The other section's values take the last 23 bytes. Cutting 20 leaves only
                      // its first three, so entry 3 is the first to lie outside, while the module
                      // and camera values are still whole.
                      v.resize(v.size() - 20);
                      return v;
                    },
                    "lies outside the file"},
        RefusedCase{"truncated_before_directory",
                    [] {
                      auto v = full();
                      // The camera directory runs from 256 to 304, so at 300 bytes its end is
                      // missing; the module directory, which ends at 46, is intact.
                      v.resize(300);
                      return v;
                    },
                    "directory at 0x100 lies outside the file"},
        RefusedCase{"header_only", [] { return std::vector<uint8_t>{'C', 'M', 'S'}; }, "Abnormal reading data"},
        RefusedCase{"second_magic_byte",
                    [] {
                      auto v = full();
                      v[1] = 'X';
                      return v;
                    },
                    "addr:0x0001:wrong data format,[X]!!!"},
        RefusedCase{"model_eight",
                    [] {
                      auto v = full();
                      v[4] = 8;
                      return v;
                    },
                    "case type [8] error!!!"}),
    [](const auto& named) { return std::string(named.param.name); });

// The missing file has to be tried first, because apply() creates the file, here with no content.
TEST_F(ParamCfg, MissingAndEmptyFilesAreLogged) {
  EXPECT_EQ(rk::http::cfg::apply_cfg_file("/mnt/mmc/Parameter.cfg", c, s, nullptr), -1);
  EXPECT_NE(log.find("[/mnt/mmc/Parameter.cfg] not existed!!!"), std::string::npos);
  EXPECT_EQ(apply({}), -1);
  EXPECT_NE(log.find("[/mnt/mmc/Parameter.cfg] is empty!!!"), std::string::npos);
  EXPECT_TRUE(unchanged());
}

}  // namespace
