// Console and module records of both editions.
#include <string>

#include "rk_log_fixture.h"
#include "rk_log_info.h"

namespace {

using rk::test::LogTest;

// A null function name drops the whole coloured tag, while a null format still prints the tag with
// nothing after it. The buffer is cleared between calls because each check compares the entire
// console text.
TEST_F(LogTest, ConsoleRecordHasColouredTagThenMessage) {
  rk_log_printf(RK_LOG_WARN, "fn", 42, "hello %d\n", 7);
  EXPECT_EQ(console_, "\33[1;33;40m[RK_LOGW][fn:42]\33[0mhello 7\n");
  console_.clear();
  rk_log_printf(RK_LOG_INFO, nullptr, 1, "bare\n");
  EXPECT_EQ(console_, "bare\n");
  console_.clear();
  rk_log_printf(RK_LOG_ERROR, "fn", 1, nullptr);
  EXPECT_EQ(console_, "\33[1;31;40m[RK_LOGE][fn:1]\33[0m");
}

// A record passes when its level is at most the current level, on the console and in both
// files alike.
struct LevelCase {
  // This becomes part of the test's name, so it must be unique in the suite and use only letters,
  // digits and underscores.
  const char* name;
  int current;
  unsigned record;
  bool written;
};
class LevelFilter : public LogTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LevelFilter, AppliesToConsoleAndBothFiles) {
  const auto& c = GetParam();
  rk_log_level_set(c.current);
  // Debug mode opens the way to FULL_LOG.TXT and the module switch to the module file. Without
  // both, the files would be missing whatever the level, and the passing cases would fail.
  rk_debug_mode_set(1);
  rk_log_mod_switch_set(RK_LOG_MOD_SYS, 1);
  rk_log_printf(c.record, "f", 1, "x\n");
  rk_sd_log(c.record, RK_LOG_MOD_SYS, "f", 1, "x\n");
  EXPECT_EQ(!console_.empty(), c.written);
  EXPECT_EQ(board.exists("/tmp/FULL_LOG.TXT"), c.written);
  // SYS records land in RK_GPS.TXT, the same file that GPS and CAM records use.
  EXPECT_EQ(board.exists("/tmp/RK_GPS.TXT"), c.written);
}

// The cases sit on both sides of the limit: at current level 2 an info record passes and a debug
// record does not, and at -1 even an error is dropped.
INSTANTIATE_TEST_SUITE_P(Levels, LevelFilter,
                         ::testing::Values(LevelCase{"debug_dropped_at_info", 2, RK_LOG_DEBUG, false},
                                           LevelCase{"error_passes_at_info", 2, RK_LOG_ERROR, true},
                                           LevelCase{"info_passes_at_info", 2, RK_LOG_INFO, true},
                                           LevelCase{"debug_passes_at_debug", 3, RK_LOG_DEBUG, true},
                                           LevelCase{"error_dropped_below_zero", -1, RK_LOG_ERROR, false},
                                           LevelCase{"warning_dropped_at_error", 0, RK_LOG_WARN, false}),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(LogTest, FullLogKeepsEncodedStampTagAndMessageOnlyInDebugMode) {
  rk_log_printf(RK_LOG_INFO, "fn", 9, "not kept\n");
  EXPECT_FALSE(board.exists("/tmp/FULL_LOG.TXT"));
  rk_debug_mode_set(1);
  rk_log_printf(RK_LOG_INFO, "fn", 9, "kept %s\n", "here");
  rk_log_printf(RK_LOG_INFO, nullptr, 0, "untagged\n");
  // Stamp, tag and message are encoded as separate pieces, so one record yields three entries. The
  // record with a null function name yields only its message, without a stamp.
  EXPECT_EQ(decoded_lines("/tmp/FULL_LOG.TXT"),
            (std::vector<std::string>{"[2023-11-14 22:13:20.250]", "[RK_LOGI][fn:9]", "kept here\n", "untagged\n"}));
}

TEST_F(LogTest, ModuleRecordNeedsItsSwitchAndEncodesHeaderAndMessage) {
  rk_sd_log(RK_LOG_ERROR, RK_LOG_MOD_GPS, "f", 3, "gps\n");
  EXPECT_FALSE(board.exists("/tmp/RK_GPS.TXT"));
  rk_log_mod_switch_set(RK_LOG_MOD_GPS, 1);
  rk_sd_log(RK_LOG_ERROR, RK_LOG_MOD_GPS, "f", 3, "gps\n");
  rk_sd_log(RK_LOG_ERROR, RK_LOG_MOD_GPS, "g", 4, "%s", "");
  // Here stamp, module and function form one encoded header, so each record gives two entries,
  // unlike the three of the full log.
  EXPECT_EQ(decoded_lines("/tmp/RK_GPS.TXT"),
            (std::vector<std::string>{"[2023-11-14 22:13:20.250][LOG][GPS][f:3]", "gps\n", "[2023-11-14 22:13:20.250][LOG][GPS][g:4]", ""}));
  // The empty message is a lone "\n".
  const std::string raw = board.read("/tmp/RK_GPS.TXT");
  // The first newline ends the second record's header line and the second is the empty message
  // itself.
  EXPECT_EQ(raw.substr(raw.size() - 2), "\n\n");
  EXPECT_TRUE(console_.empty());
}

TEST_F(LogTest, ModuleIndexOutsideTheTableIsIgnored) {
  // With each valid switch on, only the index check can keep the two stray records out of the
  // file.
  for (int i = 0; i < RK_LOG_MOD_COUNT; ++i) rk_log_mod_switch_set(i, 1);
  rk_log_mod_switch_set(10, 1);
  rk_log_mod_switch_set(-1, 1);
  EXPECT_EQ(rk_log_mod_switch_get(10), 0);
  rk_sd_log(RK_LOG_ERROR, 10, "f", 1, "x");
  rk_sd_log(RK_LOG_ERROR, -1, "f", 1, "x");
  EXPECT_FALSE(board.exists("/tmp/RK_GPS.TXT"));
  EXPECT_STREQ(rk_log_mod_string_get(9), "MQTT");
  rk::set_edition(rk::Edition::http);
  // The http table ends one entry earlier: index 9 gives an empty string, not a null pointer,
  // which EXPECT_STREQ would tell apart, and index 8 is still valid.
  EXPECT_STREQ(rk_log_mod_string_get(9), "");
  EXPECT_STREQ(rk_log_mod_string_get(8), "P2P");
}

TEST_F(LogTest, OverlongRecordIsCutAtTheLineBufferAndEncodedWhole) {
  rk_debug_mode_set(1);
  const std::string big(RK_LOG_LINE_MAX_MQTT + 500, 'a');
  rk_log_printf(RK_LOG_INFO, nullptr, 0, "%s", big.c_str());
  const auto lines = decoded_lines("/tmp/FULL_LOG.TXT");
  // Without a function name the record is the message alone, hence one entry. ASSERT stops the
  // test before lines[0] is read from an empty list.
  ASSERT_EQ(lines.size(), 1u);
  // One place of the buffer is left for the terminating zero, so a text 500 characters too long
  // keeps RK_LOG_LINE_MAX_MQTT - 1 of them.
  EXPECT_EQ(lines[0], std::string(RK_LOG_LINE_MAX_MQTT - 1, 'a'));
}

TEST_F(LogTest, ModuleLogThatCannotBeOpenedSaysSoOnTheConsole) {
  board.write("/tmp/RK_GPS.TXT/blocker", "");  // a folder where the file should be
  rk_log_mod_switch_set(RK_LOG_MOD_SYS, 1);
  rk_sd_log(RK_LOG_ERROR, RK_LOG_MOD_SYS, "f", 1, "x\n");
  // The source line number stands between the two searched pieces and is left out, so moving code
  // in rk_sd_log does not break the test.
  EXPECT_NE(console_.find("[RK_LOGE][rk_sd_log:"), std::string::npos);
  EXPECT_NE(console_.find("]LOG file open fail!\n"), std::string::npos);
}

TEST_F(LogTest, HttpEditionWritesPlainRecordsWithoutMilliseconds) {
  rk::set_edition(rk::Edition::http);
  rk_log_level_set(0);  // no level filter in this edition
  rk_debug_mode_set(1);
  rk_log_mod_switch_set(RK_LOG_MOD_4G, 1);
  rk_log_printf(RK_LOG_DEBUG, "fn", 5, "dbg\n");
  // 7 matches no record level. It must reach neither the console nor the full log, whose complete
  // content is compared below.
  rk_log_printf(7, "fn", 5, "ignored\n");
  rk_sd_log(RK_LOG_DEBUG, RK_LOG_MOD_4G, "fn", 6, "at\n");
  // This edition's files are read raw, since nothing is encoded, and the whole record is one line.
  // The 4G module has its own file, AT-CMD.txt.
  EXPECT_EQ(board.read("/tmp/FULL_LOG.TXT"), "[2023-11-14 22:13:20][RK_LOGD][fn:5]dbg\n");
  EXPECT_EQ(board.read("/tmp/AT-CMD.txt"), "[2023-11-14 22:13:20][LOG][4G][fn:6]at\n");
  EXPECT_EQ(console_.find("ignored"), std::string::npos);
}

TEST_F(LogTest, TimingHelperRoundsElapsedMilliseconds) {
  struct timeval t {};
  rk_sys_time_record_start(&t);
  // 1234600 microseconds are 1234.6 ms, which rounds to 1235; cutting off the fraction would give
  // 1234.
  clock_.advance(std::chrono::microseconds(1234600));
  EXPECT_EQ(rk_sys_time_record_printf(&t, "step"), 1235);
  EXPECT_NE(console_.find("step:1235ms\n"), std::string::npos);
  EXPECT_EQ(rk_sys_time_record_printf(nullptr, "x"), -1);
}

// No switch is touched here, so the test also relies on the CAM and SYS switches starting off.
TEST_F(LogTest, DumpsPrintNothingWhileTheirSwitchIsOff) {
  rk_cam_log_printf();
  rk_sys_log_printf();
  EXPECT_TRUE(console_.empty());
  EXPECT_FALSE(board.exists("/tmp/RK_GPS.TXT"));
}

TEST_F(LogTest, CameraDumpNamesTheSettingsAndGoesToBothLogs) {
  rk_log_mod_switch_set(RK_LOG_MOD_CAM, 1);
  rk::log::set_cam_info_provider([] {
    rk::log::CamInfo c;
    c.cam_mode = 2;
    // An index beyond the name table must print as BUTT instead of reading past its end.
    c.image_size = 9;  // out of range
    c.multishot = 3;
    c.video_size = 1;
    c.video_length = 10;
    c.remote_control = 1;
    return c;
  });
  rk_cam_log_printf();
  for (const char* line : {"====================CAM====================\n", "CamMode=P+V;\n", "ImageSize=BUTT;\n", "Multishot=3P;\n",
                           "VideoSize=720P;\n", "VideoLength=10;\n", "GprsMode=Instant;\n"}) {
    EXPECT_NE(console_.find(line), std::string::npos) << line;
  }
  // The title line cannot satisfy this search, because CAM breaks its row of equals signs.
  EXPECT_NE(console_.find(std::string(44, '=') + "\n"), std::string::npos);
  const auto lines = decoded_lines("/tmp/RK_GPS.TXT");
  // Each module record decodes to a header and a message, so four entries mean at least two
  // records; the title is the message of the first.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1], "====================CAM====================\n");
  EXPECT_NE(lines[0].find("[LOG][CAM][rk_log_cam_info_printf:"), std::string::npos);
  // The provider is set through a free function, not the fixture, so the test removes it itself.
  rk::log::set_cam_info_provider(nullptr);
}

TEST_F(LogTest, FourGDumpListsEverySentFile) {
  rk_log_mod_switch_set(RK_LOG_MOD_4G, 1);
  rk::log::set_4g_info_provider([] {
    rk::log::FourGInfo i;
    // The signal is given as a positive number and printed with a minus sign, so 85 becomes -85.
    i.signal = 85;
    i.pic_num = 2;
    // The start time {2024, 1, 2, 3, 4, 5, 6} must print zero-padded, with three digits for the
    // milliseconds: 2024-01-02 03:04:05.006.
    i.files = {{"a.jpg", 12, true, {2024, 1, 2, 3, 4, 5, 6}, {}}, {"b.jpg", 30, false, {}, {}}};
    return i;
  });
  rk_4g_log_printf();
  for (const char* line : {"NetSigal=-85;\n", "PicNum=2;\n", "FileName[0]=a.jpg;\n", "FileSize[0]=12KB;\n", "SendStatus[0]=Success;\n",
                           "SendStart[0]=2024-01-02 03:04:05.006;\n", "FileName[1]=b.jpg;\n", "SendStatus[1]=Failed;\n"}) {
    EXPECT_NE(console_.find(line), std::string::npos) << line;
  }
  rk::log::set_4g_info_provider(nullptr);
}

}  // namespace
