// The rkcmd console: range checks, the fields each command changes (and leaves alone after a
// bad argument), the MCU and modem commands and the password-protected ones.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "recorder_fixture.h"
#include "rk_cmd_table.h"
#include "rk_debug_password.h"
#include "rk_param.h"

namespace {

using rk::test::FakeRegistry;

// One row of the table. The before function puts parameters at values the command would visibly
// change, and check then looks at the parameters and the fake registry; an empty function in
// either place is skipped by the test body.
struct CmdCase {
  const char* name;
  std::string line;                  // words after "rkcmd"
  std::vector<std::string> printed;  // each must appear, in this order
  std::function<void(RkCustomerParam&)> before;
  std::function<void(const RkCustomerParam&, const FakeRegistry&)> check;
};

// gtest builds a new fixture for each row, so the registry starts from its defaults every time. A
// row therefore sets up only the fields its own checks depend on.
class RkCmd : public rk::test::RecorderWorld, public ::testing::WithParamInterface<CmdCase> {
 protected:
  // Splits the words on whitespace and returns what the command wrote to stdout. A quoted argument
  // with a space in it would still arrive as two words, and an empty string leaves only "rkcmd",
  // which is how the help row works.
  std::string run(const std::string& words) {
    std::vector<std::string> argv_s = {"rkcmd"};
    std::istringstream in(words);
    for (std::string w; in >> w;) argv_s.push_back(w);
    // The pointers are collected only once argv_s is complete, because a later push_back could
    // move the strings and leave earlier pointers dangling. data() gives writable, null-terminated
    // text, as the char* interface needs.
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(s.data());
    ::testing::internal::CaptureStdout();
    // The count includes "rkcmd" itself, so "mcuw 28 5" is passed as four arguments.
    rk_cmd_line_process(static_cast<unsigned>(argv.size()), argv.data());
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_P(RkCmd, PrintsAndStores) {
  const CmdCase& c = GetParam();
  if (c.before) c.before(param());
  const std::string out = run(c.line);
  // The search position moves past each match, which is what enforces the order. In the worktime
  // row "hour:8 \n" has to be found before "hour:18 \n"; other output between two matches is
  // allowed.
  size_t pos = 0;
  for (const auto& text : c.printed) {
    const size_t at = out.find(text, pos);
    // A missing text ends the test here, so pos is never computed from npos and check does not run
    // on a command that already failed.
    ASSERT_NE(at, std::string::npos) << "missing \"" << text << "\" in:\n" << out;
    pos = at + text.size();
  }
  if (c.check) c.check(param(), reg);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RkCmd,
    ::testing::Values(
        CmdCase{"pirdelay_bad_hour_keeps_switch", "pirdelay 1 25 0 0", {"switch:1 \n", "[ERROR]hour value: 0~24 "},
                [](RkCustomerParam& p) {
                  // Both start values differ from the arguments. The switch is stored before the
                  // hour is checked, so the refused hour 25 still turns the switch from 0 to 1
                  // while the hour stays 3.
                  p.PirDelaySwitch = 0;
                  p.PirDelayTime.Hour = 3;
                },
                [](const RkCustomerParam& p, const FakeRegistry&) {
                  EXPECT_EQ(p.PirDelaySwitch, 1);
                  EXPECT_EQ(p.PirDelayTime.Hour, 3);
                }},
        CmdCase{"worktime_two", "worktime 2 0 8 30 18 0",
                {"WorkTime2Switch:0 \n", "hour:8 \n", "minute:30 \n", "hour:18 \n", "minute:0 \n"},
                [](RkCustomerParam& p) { p.WorkTime2Switch = 1; },
                [](const RkCustomerParam& p, const FakeRegistry&) {
                  // The arguments after the number 2 are the switch, then start hour and minute,
                  // then stop hour and minute. The switch was preset to 1, so reading 0 proves
                  // that it was written.
                  EXPECT_EQ(p.WorkTime2Switch, 0);
                  EXPECT_EQ(p.WorkTime2Start.Hour, 8);
                  EXPECT_EQ(p.WorkTime2Start.Min, 30);
                  EXPECT_EQ(p.WorkTime2Stop.Hour, 18);
                  EXPECT_EQ(p.WorkTime2Stop.Min, 0);
                }},
        CmdCase{"worktime_bad_num", "worktime 3 0 8 30 18 0", {"[ERROR]worktime num: 1~2 \n"}, {}, {}},
        CmdCase{"camname_too_long", "camname 1 ABCDEFGHIJKLM",
                {"Camera Name switch:1 \n", "[ERROR]CameraName string length limit: 1 ~ 12 \n"},
                [](RkCustomerParam& p) {
                  // The name has 13 characters, one over the limit of 12. As with pirdelay, the
                  // switch is stored before the bad argument is found, so it becomes 1 although
                  // the old name is kept.
                  p.CamName = 0;
                  std::strcpy(p.CameraNameStr, "OLD");
                },
                [](const RkCustomerParam& p, const FakeRegistry&) {
                  EXPECT_EQ(p.CamName, 1);
                  EXPECT_STREQ(p.CameraNameStr, "OLD");
                }},
        CmdCase{"camname_twelve", "camname 0 ABCDEFGHIJKL", {"CameraName: ABCDEFGHIJKL \n"}, {},
                [](const RkCustomerParam& p, const FakeRegistry&) { EXPECT_STREQ(p.CameraNameStr, "ABCDEFGHIJKL"); }},
        CmdCase{"cammode_ok", "cammode 2", {"cammode value:2 \n"}, {},
                [](const RkCustomerParam& p, const FakeRegistry&) { EXPECT_EQ(p.CamMode, 2); }},
        CmdCase{"cammode_not_a_number", "cammode 1x", {"[ERROR]cammode value:0 ~ 2 "},
                [](RkCustomerParam& p) { p.CamMode = 0; },
                [](const RkCustomerParam& p, const FakeRegistry&) { EXPECT_EQ(p.CamMode, 0); }},
        CmdCase{"cammode_usage", "cammode", {"usage: rkcmd cammode <value> "}, {}, {}},
        CmdCase{"videosize_beyond_field", "videosize 3", {"[ERROR]videosize value:0 ~ 2 "},
                [](RkCustomerParam& p) { p.VideoSize = 1; },
                [](const RkCustomerParam& p, const FakeRegistry&) { EXPECT_EQ(p.VideoSize, 1); }},
        CmdCase{"videofps_beyond_field", "videofps 2", {"[ERROR]videofps value:0 ~ 4 "},
                [](RkCustomerParam& p) { p.VideoFps = 1; },
                [](const RkCustomerParam& p, const FakeRegistry&) { EXPECT_EQ(p.VideoFps, 1); }},
        CmdCase{"pirsen_zero_switches_pir_off", "pirsen 0", {"pirsen value:0 \n"},
                [](RkCustomerParam& p) { p.PirSwitch = 1; },
                [](const RkCustomerParam& p, const FakeRegistry&) {
                  // Sensitivity 0 is accepted as a value and also clears the separate PIR switch,
                  // which the row preset to 1.
                  EXPECT_EQ(p.PirSwitch, 0);
                  EXPECT_EQ(p.PirSensitivity, 0);
                }},
        CmdCase{"slowmotion_three_refused", "slowmotion 3", {"[ERROR]slowmotion value:1/2/4/6/8 "}, {}, {}},
        CmdCase{"starttime", "starttime 24 15", {"hour:24 \n", "minute:15 \n"}, {},
                [](const RkCustomerParam& p, const FakeRegistry&) {
                  // The hour 24, the top of the accepted range, goes into slot 1, while slot 0 is
                  // expected to hold hour 0. The minute is the same in both slots.
                  EXPECT_EQ(p.BatchTimeHour[0], 0);
                  EXPECT_EQ(p.BatchTimeHour[1], 24);
                  EXPECT_EQ(p.BatchTimeMinute[0], 15);
                  EXPECT_EQ(p.BatchTimeMinute[1], 15);
                }},
        CmdCase{"dailyreport_second", "dailyreport 1 1 25 0", {"[ERROR]hour value: 0~24 "}, {}, {}},
        CmdCase{"autoofftime_clamped", "autoofftime 100000", {"autoofftime:180 \n"}, {},
                [](const RkCustomerParam&, const FakeRegistry& r) { EXPECT_EQ(r.auto_off, 180); }},
        CmdCase{"autoofftime_negative", "autoofftime -1", {"[ERROR]autoofftime value: 0~180 "}, {},
                [](const RkCustomerParam&, const FakeRegistry& r) { EXPECT_FALSE(r.auto_off.has_value()); }},
        CmdCase{"mcuw", "mcuw 28 5", {"mcuw reg:28  val:5  ret:0\n"}, {},
                [](const RkCustomerParam&, const FakeRegistry& r) {
                  // Each entry is a (register, value) pair recorded by the mcu_write hook.
                  // Comparing the whole vector also catches an additional write.
                  EXPECT_EQ(r.mcu_writes, (std::vector<std::pair<int, int>>{{28, 5}}));
                }},
        CmdCase{"mcuwe_commits", "mcuwe 28 5", {"mcuwe reg:28  val:5  ret:0\n"}, {},
                [](const RkCustomerParam&, const FakeRegistry& r) {
                  // Unlike mcuw, this command follows the requested write with a 1 to register 84.
                  // The vector comparison fixes the order, so the extra write must come second.
                  EXPECT_EQ(r.mcu_writes, (std::vector<std::pair<int, int>>{{28, 5}, {84, 1}}));
                }},
        CmdCase{"mcuw_register_range", "mcuw 101 5", {"[ERROR]mcuw register range:0 ~ 100 "}, {},
                [](const RkCustomerParam&, const FakeRegistry& r) { EXPECT_TRUE(r.mcu_writes.empty()); }},
        CmdCase{"mcur", "mcur 4", {"mcur reg:4  val:69\n"}, {}, {}},
        CmdCase{"4gttyw_joins_words", "4gttyw AT+QCFG=\"x\" 1", {"ttyData=\r\nOK\r\n\n************************\n"}, {},
                [](const RkCustomerParam&, const FakeRegistry& r) {
                  // run() has split the text into two words after the command name; they must come
                  // back joined by one space, with a carriage return added at the end.
                  EXPECT_EQ(r.at_sent, (std::vector<std::string>{"AT+QCFG=\"x\" 1\r"}));
                }},
        CmdCase{"setdatetime", "setdatetime -05:30", {}, {},
                [](const RkCustomerParam&, const FakeRegistry& r) { EXPECT_EQ(r.zones, (std::vector<std::string>{"-05:30"})); }},
        CmdCase{"setdatetime_malformed", "setdatetime 05:30", {"[ERROR]date_time strlen:6 <+00:00>\n"}, {},
                [](const RkCustomerParam&, const FakeRegistry& r) { EXPECT_TRUE(r.zones.empty()); }},
        CmdCase{"logmod", "logmod gps 1", {"log mod gps value:1 \n"}, {},
                [](const RkCustomerParam& p, const FakeRegistry&) { EXPECT_EQ(p.LogModSwitch[5], 1); }},
        CmdCase{"logmod_unknown", "logmod disk 1", {"[ERROR]log mod [disk] unknow\n"}, {}, {}},
        CmdCase{"unknown_word", "frobnicate", {"Command frobnicate no support! \n", "Please use \"rkcmd help\""}, {}, {}},
        CmdCase{"help", "", {"usage: rkcmd <command> [parameter]   ", "pirdelay", "sensorstandby"}, {}, {}}),
    rk::test::CaseName());

// A suite of its own, so that a plain TEST_F can use run(). No parameter is set for it, so its
// tests must not call GetParam().
class RkCmdPassword : public RkCmd {};

TEST_F(RkCmdPassword, ProtectedCommandsCheckThePasswordFirst) {
  // With an empty IMEI the protected command must answer with its general error, whatever password
  // is given.
  std::memset(param().IMEI, 0, sizeof param().IMEI);
  EXPECT_NE(run("debugmode 1 x").find("[ERROR] unknow"), std::string::npos);

  std::strcpy(param().IMEI, "861234567890123");
  param().DebugMode = 0;
  // The delay is measured on the virtual clock that the fixture installs, not on real time.
  const int64_t before = vclock.monotonic_ms();
  // The guess is 64 characters long, the same length as a real password, so it is refused for its
  // content and not for being short.
  run("debugmode 1 " + std::string(64, 'f'));
  EXPECT_GE(vclock.monotonic_ms() - before, 1000);  // a wrong guess costs a second
  EXPECT_EQ(param().DebugMode, 0);

  // This has to come after the IMEI is filled in, since the password belongs to the device's
  // current identity.
  const auto password = rk::recorder::device_debug_password();
  ASSERT_TRUE(password.has_value());
  // The right password does not bypass the range check: 2 is still refused, and DebugMode changes
  // only with the valid 1 in the next call.
  EXPECT_NE(run("debugmode 2 " + *password).find("[ERROR]debugmode value:0/1 "), std::string::npos);
  EXPECT_NE(run("debugmode 1 " + *password).find("debugmode value:1 \n"), std::string::npos);
  EXPECT_EQ(param().DebugMode, 1);
  EXPECT_NE(run("loglevel 3 " + *password).find("loglevel value:3 \n"), std::string::npos);
  EXPECT_EQ(param().LogLevel, 3);
}

}  // namespace
