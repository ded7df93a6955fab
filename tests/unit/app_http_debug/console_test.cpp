// The bench console: line limits, the dispatch by substring in table order, the texts and
// effects of the commands (a table of lines), the checks on arguments that reach a program,
// masking in "check", and the FIFO itself (owner-only, lines split and bounded).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rk_board_root.h"
#include "rk_debug.h"
#include "rk_log_hooks.h"
#include "rk_param.h"
#include "rk_test_board.h"

namespace {

using namespace rk::http::debug;

// ---------------------------------------------------------------- line limits

struct SplitCase {
  const char* name;
  std::string line;
  bool ok;
  std::vector<std::string> tokens;
};
class SplitLine : public ::testing::TestWithParam<SplitCase> {};
// A refused line must give no tokens at all, not the part that was read before the limit was
// passed.
TEST_P(SplitLine, KeepsTheLimits) {
  bool ok = false;
  const auto tokens = split_line(GetParam().line, &ok);
  EXPECT_EQ(ok, GetParam().ok);
  EXPECT_EQ(tokens, GetParam().tokens);
}
// The limits lie at 8 tokens, 31 characters in a token and fewer than 256 in a line. The pairs of
// 8 and 9 tokens and of 31 and 32 characters test both sides of a limit. Repeated blanks count as
// one separator and the newline is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitLine,
    ::testing::Values(SplitCase{"blanks_and_newline", "pirdelay 1  23 59\n", true, {"pirdelay", "1", "23", "59"}},
                      SplitCase{"eight_tokens", "a b c d e f g h", true, {"a", "b", "c", "d", "e", "f", "g", "h"}},
                      SplitCase{"nine_tokens", "a b c d e f g h i", false, {}},
                      SplitCase{"token_of_31", "tmpver " + std::string(31, 'v'), true, {"tmpver", std::string(31, 'v')}},
                      SplitCase{"token_of_32", "tmpver " + std::string(32, 'v'), false, {}},
                      SplitCase{"line_of_256", std::string(256, 'x'), false, {}}),
    [](const auto& named) { return std::string(named.param.name); });

// ---------------------------------------------------------------- commands

struct Calls {
  // Each pair holds the two arguments of a hook call in order: register and value for mcu_writes,
  // command and argument for posts.
  std::vector<std::pair<int, int>> mcu_writes, posts;
  std::vector<std::vector<int>> leds;
  std::vector<rk::platform::CivilTime> mcu_clocks;
};

// Replaces the hardware and the application behind the console with hooks that record their
// arguments, so a command's effect can be read from calls, its text from out and its log lines
// from log.
class Console : public rk::test::BoardRootTest {
 protected:
  void SetUp() override {
    // The commands change records that are reached through global accessors, so they are reset
    // both here and in TearDown.
    rk::param::reset_for_tests();
    rk::log::set_console_writer([this](std::string_view t) { log.append(t); });
    // Goes before the assignments below, which it would otherwise undo.
    reset_console_hooks();
    ConsoleHooks& h = console_hooks();
    h.out = [this](std::string_view t) { out.append(t); };
    h.mcu_write = [this](int reg, int v) {
      calls.mcu_writes.push_back({reg, v});
      return 0;
    };
    // Only register 4 has a value, 0x85, which the "mcur_reads" case expects to see printed in
    // hex.
    h.mcu_read = [](int reg) { return reg == 4 ? 0x85 : 0; };
    h.mcu_clock_set = [this](const rk::platform::CivilTime& t) {
      calls.mcu_clocks.push_back(t);
      return 0;
    };
    h.post_app = [this](int cmd, int arg) {
      calls.posts.push_back({cmd, arg});
      return 0;
    };
    h.led = [this](int s, int g, int t) {
      calls.leds.push_back({s, g, t});
      return 0;
    };
    h.signal_level = [](int generation, int value, int* level) {
      *level = generation == 4 && value >= 100 ? 4 : value >= 20 ? 3 : 1;
      return 0;
    };
    // Until a table is registered debug_cmd_parse runs nothing and returns -1.
    rk_debug_create(app_debug_table(), app_debug_table_size());
  }
  // The table is taken away first. The hooks and the log writer capture this fixture, so they must
  // be gone before it is destroyed.
  void TearDown() override {
    rk_debug_create(nullptr, 0);
    reset_console_hooks();
    rk::log::reset_for_tests();
    rk::param::reset_for_tests();
  }
  std::string out, log;
  Calls calls;
};

struct CmdCase {
  const char* name;
  const char* line;
  std::vector<std::string> shown;  // texts the console prints, in any order
  // Runs after the common starting values are set and before the line is parsed, to give a case
  // its own starting state. Either function may be left empty.
  std::function<void(RkHttpCustomerParam&)> before;
  std::function<void(const RkHttpCustomerParam&, const Calls&)> after;
};

class ConsoleCommand : public Console, public ::testing::WithParamInterface<CmdCase> {};

// Sets known values in the shared record, lets the case adjust them, runs the line, and then looks
// for the texts and checks the effects. The return value is not compared; a refused line shows by
// its message and by the values it left alone.
TEST_P(ConsoleCommand, PrintsAndChanges) {
  const CmdCase& c = GetParam();
  // A reference to the record the commands themselves change, not a copy, so before and after work
  // on live values.
  RkHttpCustomerParam& p = *rk_get_http_param();
  p.CamMode = 0;
  p.ImgSize = 4;
  p.PirDelaySwitch = 0;
  p.PirDelayTime = {};
  p.DailyReportInterval = {};
  // Starts at 1 so that a case can tell a mode that was kept from one that was set: "dailyreport 1
  // 5 0" still prints [1], while 12 hours gives 8 and half an hour gives 2.
  p.GprsMode = 1;
  if (c.before) c.before(p);
  debug_cmd_parse(c.line);
  // Searches for each text anywhere in the output, so a case may give only the start of a line,
  // such as "usage: cammode".
  for (const std::string& s : c.shown) EXPECT_NE(out.find(s), std::string::npos) << "missing: " << s << "\nin:\n" << out;
  if (c.after) c.after(p, calls);
}

using P = RkHttpCustomerParam;
using C = Calls;

// In the messages the command itself counts as the first param, so "second param" is the first
// argument. Ranges in brackets include both ends: videolen accepts 60 and refuses 4. The numbers
// typed are not always the ones stored, as imageSize 1 stores 5 and 0 stores 4. Dispatch by
// substring is why "check-all" runs check and "setdebug" runs debug.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleCommand,
    ::testing::Values(
        CmdCase{"cammode", "cammode 1\n", {"Cammode = [1,RK_CAMMODE_VIDEO]\n"}, {}, [](const P& p, const C&) { EXPECT_EQ(p.CamMode, 1); }},
        CmdCase{"cammode_out_of_range", "cammode 3", {"the second param is out of range [0,2]!!!\n"}, {},
                [](const P& p, const C&) { EXPECT_EQ(p.CamMode, 0); }},
        CmdCase{"cammode_not_a_number", "cammode x", {"the second param is out of range [0,2]!!!\n"},
                [](P& p) { p.CamMode = 2; }, [](const P& p, const C&) { EXPECT_EQ(p.CamMode, 2); }},
        CmdCase{"cammode_query", "cammode -v", {"Cammode = [2,RK_CAMMODE_PV]\n"}, [](P& p) { p.CamMode = 2; },
                [](const P& p, const C&) { EXPECT_EQ(p.CamMode, 2); }},
        CmdCase{"cammode_usage", "cammode -h", {"usage: cammode"}, {}, [](const P& p, const C&) { EXPECT_EQ(p.CamMode, 0); }},
        CmdCase{"image_size_one_stores_three_megapixels", "imageSize 1", {"ImgSize = [5,RK_IMG_SIZE_3M]\n"}, {},
                [](const P& p, const C&) { EXPECT_EQ(p.ImgSize, 5); }},
        CmdCase{"image_size_zero_stores_five_megapixels", "imageSize 0", {"ImgSize = [4,RK_IMG_SIZE_5M]\n"},
                [](P& p) { p.ImgSize = 5; }, [](const P& p, const C&) { EXPECT_EQ(p.ImgSize, 4); }},
        CmdCase{"videolen_below", "videolen 4", {"the second param is out of range [5,60]!!!\n"}, [](P& p) { p.VideoLenth = 10; },
                [](const P& p, const C&) { EXPECT_EQ(p.VideoLenth, 10); }},
        CmdCase{"videolen_top", "videolen 60", {"VideoLenth = [60]\n"}, {}, [](const P& p, const C&) { EXPECT_EQ(p.VideoLenth, 60); }},
        CmdCase{"pirdelay_last_second_of_day", "pirdelay 1 23 59 59", {"delaypic = [1,23:59:59]\n"}, {},
                [](const P& p, const C&) {
                  // The arguments are switch, hour, minute and second, in that order.
                  EXPECT_EQ(p.PirDelaySwitch, 1);
                  EXPECT_EQ(p.PirDelayTime.Hour, 23);
                  EXPECT_EQ(p.PirDelayTime.Sec, 59);
                }},
        CmdCase{"pirdelay_hour_24", "pirdelay 1 24 0 0", {"the third param is out of range [0,23]!!!\n"}, {},
                [](const P& p, const C&) {
                  // The switch argument 1 was valid but is not stored either: the bad hour refuses
                  // the whole line.
                  EXPECT_EQ(p.PirDelaySwitch, 0);
                  EXPECT_EQ(p.PirDelayTime.Hour, 0);
                }},
        CmdCase{"pirdelay_off_clears_time", "pirdelay 0", {"delaypic = [0,00:00:00]\n"},
                [](P& p) {
                  // Leaves a non-zero minute behind, so the check can tell that switching off also
                  // clears the time.
                  p.PirDelaySwitch = 1;
                  p.PirDelayTime.Min = 5;
                },
                [](const P& p, const C&) { EXPECT_EQ(p.PirDelayTime.Min, 0); }},
        CmdCase{"timelapse_seconds_60", "timelapse 1 0 0 60", {"the fifth param is out of range [0,59]!!!\n"},
                [](P& p) { p.TimelapseTime.Sec = 7; }, [](const P& p, const C&) { EXPECT_EQ(p.TimelapseTime.Sec, 7); }},
        CmdCase{"pirdig_eight", "pirdig 8", {"PirSwitch = [1]\n", "PirSensitivity = [0]\n", "DigitPirSensitivity = [8]\n"}, {}, {}},
        CmdCase{"pirdig_seven", "pirdig 7", {"PirSensitivity = [1]\n"}, {}, {}},
        CmdCase{"pirdig_zero", "pirdig 0", {"PirSwitch = [0]\n", "PirSensitivity = [2]\n"}, {}, {}},
        CmdCase{"worktime_group_two", "worktime 2 1 8 30 17 45", {"WorkTime[2] = [1,08:30-17:45]\n"}, {},
                [](const P& p, const C&) {
                  // The arguments are group, switch, start hour and minute, then stop hour and
                  // minute, so 45 lands in the stop time. Group 1 must stay untouched.
                  EXPECT_EQ(p.WorkTime2Switch, 1);
                  EXPECT_EQ(p.WorkTime2Stop.Min, 45);
                  EXPECT_EQ(p.WorkTime1Switch, 0);
                }},
        CmdCase{"worktime_group_three", "worktime 3 1", {"the second param is out of range [1,2]!!!\n"}, {}, {}},
        CmdCase{"worktime_query_prints_both", "worktime -v", {"WorkTime[1] = [", "WorkTime[2] = ["}, {}, {}},
        CmdCase{"dailyreport_twelve_hours", "dailyreport 1 12 0", {"dailypic = [1,12:00:00]\n", "GprsMode = [8]\n"}, {},
                [](const P& p, const C&) { EXPECT_EQ(p.GprsMode, 8); }},
        CmdCase{"dailyreport_half_hour", "dailyreport 1 0 30", {"GprsMode = [2]\n"}, {}, {}},
        CmdCase{"dailyreport_odd_interval_keeps_mode", "dailyreport 1 5 0", {"GprsMode = [1]\n"}, {}, {}},
        CmdCase{"dailyreport_off_without_interval_is_real_time", "dailyreport 0", {"GprsMode = [1]\n"},
                [](P& p) { p.GprsMode = 9; }, {}},
        CmdCase{"dailyreport_off_with_interval", "dailyreport 0", {"GprsMode = [0]\n"},
                [](P& p) { p.DailyReportInterval.Hour = 24; }, {}},
        CmdCase{"substring_runs_check", "check-all", {"->SIM mode : ", "->IMEI : "}, {}, {}},
        CmdCase{"substring_runs_debug", "setdebug 1", {"DebugMode = [1]\n"}, {},
                [](const P& p, const C&) { EXPECT_EQ(p.DebugMode, 1); }},
        CmdCase{"bench_test_twenty", "cmd 20", {"the second param is out of range [0,20]!!!\n"}, {},
                [](const P&, const C& c) { EXPECT_TRUE(c.posts.empty()); }},
        CmdCase{"bench_sd_full", "cmd 1", {"cmd = [1]\n"}, {},
                [](const P&, const C& c) { EXPECT_EQ(c.posts, (std::vector<std::pair<int, int>>{{0x1B00, 4}})); }},
        CmdCase{"bench_url_split", "cmd 4", {"[ota.example.com],[firmware/v2/trailcam-http.bin],[trailcam-http.bin]\n"}, {}, {}},
        CmdCase{"bench_ota_not_wired", "cmd 9", {"OTA bench test: not available"}, {}, {}},
        CmdCase{"mcuw_writes", "mcuw 87 1", {"reg[87],regvalue[0x1]\n"}, {},
                [](const P&, const C& c) { EXPECT_EQ(c.mcu_writes, (std::vector<std::pair<int, int>>{{87, 1}})); }},
        CmdCase{"mcuw_query_refused", "mcuw -v", {"unsupport param [-v] \n"}, {},
                [](const P&, const C& c) { EXPECT_TRUE(c.mcu_writes.empty()); }},
        CmdCase{"mcuw_register_91", "mcuw 91 1", {"the second param is out of range [0,90]!!!\n"}, {},
                [](const P&, const C& c) { EXPECT_TRUE(c.mcu_writes.empty()); }},
        CmdCase{"mcur_reads", "mcur 4", {"reg[4],regvalue[0x85]\n"}, {}, {}},
        CmdCase{"mcutime_too_many", "mcutime 2025 1 2 3 4 5 6", {"format error,mcutime yyyy mm dd hh mm ss\n"}, {},
                [](const P&, const C& c) { EXPECT_TRUE(c.mcu_clocks.empty()); }},
        CmdCase{"mcutime_sets", "mcutime 2025 2 3 4 5 6", {"mcutime = [2025-02-03 04:05:06]\n"}, {},
                [](const P&, const C& c) {
                  // An assertion rather than an expectation, because the next lines index the
                  // first element.
                  ASSERT_EQ(c.mcu_clocks.size(), 1u);
                  EXPECT_EQ(c.mcu_clocks[0].year, 2025);
                  EXPECT_EQ(c.mcu_clocks[0].second, 6);
                }},
        CmdCase{"sig_4g_good_is_green", "sig 4g 110", {"signalLevel = 4\n"}, {},
                [](const P&, const C& c) { EXPECT_EQ(c.leds, (std::vector<std::vector<int>>{{1, 2, 1}})); }},
        CmdCase{"sig_3g_fair_is_yellow", "sig 3g 25", {"signalLevel = 3\n"}, {},
                [](const P&, const C& c) { EXPECT_EQ(c.leds, (std::vector<std::vector<int>>{{1, 2, 2}})); }},
        CmdCase{"sig_3g_above_31", "sig 3g 32", {"the third param is out of range [0,31]!!!\n"}, {},
                [](const P&, const C& c) { EXPECT_TRUE(c.leds.empty()); }},
        CmdCase{"tmpver", "tmpver 9.9.9 1", {"otaloopFlag = [1],Tmprkversion = [9.9.9]\n"}, {},
                [](const P&, const C&) { EXPECT_EQ(console_state().tmp_version, "9.9.9"); }},
        CmdCase{"help_counts", "help", {"pirdelay\n", "mcutime\n", "---------------\n", "debug cmd count = 33\n"}, {}, {}}),
    [](const auto& named) { return std::string(named.param.name); });

// Both failures return -1 and are written to the log, not to the console output. The second half
// removes the table and uses a valid command, so the refusal can only come from the missing table;
// CamMode staying 0 shows that it did not run.
TEST_F(Console, UnknownLineAndMissingTableAreLoggedNotRun) {
  EXPECT_EQ(debug_cmd_parse("nosuch 1"), -1);
  EXPECT_NE(log.find("[nosuch 1] not exist in cmd list"), std::string::npos);
  rk_debug_create(nullptr, 0);
  EXPECT_EQ(debug_cmd_parse("cammode 1"), -1);
  EXPECT_NE(log.find("Debug have not created,please created before using it !!!!"), std::string::npos);
  EXPECT_EQ(rk_get_http_param()->CamMode, 0);
}

// The access point name is printed in clear while the password and the token appear as six
// asterisks.
TEST_F(Console, CheckMasksSecrets) {
  RkHttpStatistics& s = *rk_get_http_statistics();
  std::snprintf(s.ApnGPRS, sizeof s.ApnGPRS, "internet.test");
  std::snprintf(s.ApnPassword, sizeof s.ApnPassword, "apn-secret");
  std::snprintf(s.Token, sizeof s.Token, "token-secret");
  debug_cmd_parse("check");
  EXPECT_NE(out.find("->ApnGPRS : internet.test\n"), std::string::npos);
  EXPECT_NE(out.find("->ApnPassword : ******\n"), std::string::npos);
  EXPECT_NE(out.find("->Token : ******\n"), std::string::npos);
  // Both secret values contain the word "secret", so one search covers them anywhere in the
  // output, not just on their own lines.
  EXPECT_EQ(out.find("secret"), std::string::npos);
}

// The archive name of bench test 7 is one argument for the unzip tool and a plain name.
struct UnzipCase {
  const char* name;
  const char* line;
  bool runs;
};
class ConsoleUnzip : public Console, public ::testing::WithParamInterface<UnzipCase> {};
TEST_P(ConsoleUnzip, OnlyPlainNamesReachTheTool) {
  // The script prints one argument per line and finds the output folder from its own location. A
  // name split into two arguments would show up as two lines.
  board.install_tool("unzip", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/../tmp/unzip.args\"\n");
  // Puts a file in the board's /tmp so that the folder is there when the script redirects its
  // output into it.
  board.write("/tmp/.keep", "");
  debug_cmd_parse(GetParam().line);
  EXPECT_EQ(board.exists("/tmp/unzip.args"), GetParam().runs) << out;
  if (GetParam().runs) {
    // The semicolon arrives inside a single argument, which shows that no shell has interpreted
    // the name.
    EXPECT_EQ(board.read("/tmp/unzip.args"),
              "-o\n" + board.real("/mnt/mmc/update;reboot.zip") + "\n-d\n" + board.real("/mnt/mmc/") + "\n");
  }
}
// A name is refused when it contains a slash or a quote, when it starts with a dash, which unzip
// would read as an option, or when it is absent. A semicolon is accepted.
INSTANTIATE_TEST_SUITE_P(Names, ConsoleUnzip,
                         ::testing::Values(UnzipCase{"plain_with_shell_text", "cmd 7 update;reboot.zip", true},
                                           UnzipCase{"parent_folder", "cmd 7 ../update.zip", false},
                                           UnzipCase{"folder", "cmd 7 DCIM/update.zip", false},
                                           UnzipCase{"quote", "cmd 7 up\"date.zip", false},
                                           UnzipCase{"option", "cmd 7 -ofoo", false},
                                           UnzipCase{"missing", "cmd 7", false}),
                         [](const auto& named) { return std::string(named.param.name); });

// ---------------------------------------------------------------- the FIFO

TEST_F(Console, FifoIsOwnerOnlyAndRefusesAnotherKindOfFile) {
  board.write("/tmp/.keep", "");
  int fd = -1;
  ASSERT_EQ(rk_debug_init("/tmp/rk_debug", &fd), 0);
  struct stat st {};
  ASSERT_EQ(::stat(board.real("/tmp/rk_debug").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // The mask removes the file type bits from st_mode, leaving the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  rk_debug_deinit(fd);

  // An ordinary file already at the path must make the call fail, with the descriptor variable
  // left at -1.
  board.write("/tmp/not_a_fifo", "x");
  int fd2 = -1;
  EXPECT_EQ(rk_debug_init("/tmp/not_a_fifo", &fd2), -1);
  EXPECT_EQ(fd2, -1);
}

TEST_F(Console, LoopRunsEachLineAndDropsAnOverlongOne) {
  board.write("/tmp/.keep", "");
  int fd = -1;
  ASSERT_EQ(rk_debug_init("/tmp/rk_debug", &fd), 0);
  // Once the loop runs, out is written by its thread and read by this one, so both go through this
  // mutex until the loop has been joined.
  std::mutex m;
  std::condition_variable cv;
  // Replaces the hook from SetUp with one that locks and wakes the waiting test. It has to be in
  // place before the thread starts.
  console_hooks().out = [&](std::string_view t) {
    std::lock_guard<std::mutex> g(m);
    out.append(t);
    cv.notify_all();
  };
  std::thread loop([fd] { rk_debug_start(fd); });
  // Opening a FIFO for writing only blocks until it has a reader.
  const int w = ::open(board.real("/tmp/rk_debug").c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  // Two commands in one write, a line longer than the console takes, then a last command.
  const std::string text = "cammode 2\nimageSize 1\n" + std::string(300, 'c') + " stamp 1\nstamp 0\n";
  ASSERT_EQ(::write(w, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(w);
  {
    std::unique_lock<std::mutex> g(m);
    // Lines run in order, so once the last command has printed, the output of the earlier ones is
    // there too. On a timeout the wait just returns and the expectations below fail.
    cv.wait_for(g, std::chrono::seconds(20), [&] { return out.find("StampSwitch") != std::string::npos; });
  }
  // The loop is told to stop and joined before the descriptor is released, because it reads from
  // that descriptor.
  rk_debug_stop();
  loop.join();
  rk_debug_deinit(fd);
  EXPECT_NE(out.find("Cammode = [2,RK_CAMMODE_PV]"), std::string::npos);
  EXPECT_NE(out.find("ImgSize = [5,RK_IMG_SIZE_3M]"), std::string::npos);
  EXPECT_EQ(out.find("StampSwitch = [1]"), std::string::npos) << "the overlong line ran";
  EXPECT_NE(out.find("StampSwitch = [0]"), std::string::npos);
}

}  // namespace
