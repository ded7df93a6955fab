// The network task's step tables with fake modem, FTP and service operations: which code a
// failing step ends with per power-on type, what the capture wake-up sends, the entry
// choice by capture mode, and the thumbnail paths a hostile list cannot move.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "rk_app_state.h"
#include "rk_clock.h"
#include "rk_com_message.h"
#include "rk_file_list.h"
#include "rk_mcu_types.h"
#include "rk_net_flow.h"
#include "rk_param.h"
#include "rk_test_board.h"

namespace {

using namespace rk::http;

// Runs the network task with its outside operations replaced by fakes. Each fake records its name
// in calls and succeeds unless the fail map names it, so a test picks one failing step and then
// checks the end code, the order of steps and the uploads.
class NetFlow : public rk::test::BoardRootTest {
 protected:
  void SetUp() override {
    rk::param::reset_for_tests();
    reset_app_state();
    rk_net_flow_reset_for_tests();
    // The flow keeps using this address, so the segment must not be resized during a test, and
    // TearDown detaches it before the vector is destroyed.
    rk_file_thumb_cfg_set(segment.data());
    NetOps& o = net_ops();
    o = NetOps{};
    // Builds one fake step from its name. A failing step returns the number stored in the fail
    // map, which lets a test see whether the flow passes that code on or replaces it.
    auto ok = [this](const char* name) {
      return [this, name](RkNetTask&) {
        calls.push_back(name);
        return fail.count(name) ? fail[name] : 0;
      };
    };
    // Here only the presence of "port" in the fail map counts; the result is -1 whatever number is
    // stored.
    o.port_open = [this](const std::string& dev) {
      calls.push_back("port " + dev);
      return fail.count("port") ? -1 : 0;
    };
    o.module_info = ok("info");
    o.complete_init = ok("complete");
    o.part_init = ok("part");
    o.sim_register = ok("register");
    o.sim_test = ok("simtest");
    o.usb_net_cfg = ok("netcfg");
    o.usb_net_up = ok("netup");
    // Uploads go to their own list as "remote local". A failure always returns 28, so the matrix's
    // 0x101 never comes from an upload.
    o.ftp_upload = [this](const std::string& remote, const std::string& local) {
      uploads.push_back(remote + " " + local);
      return fail.count("ftp") ? 28 : 0;
    };
    // The device node has to exist under the board root for the flow to choose it as its port.
    board.write("/dev/ttyUSB2", "");
  }
  void TearDown() override {
    // The fakes capture this fixture and, in some tests, locals of the test body, so none may stay
    // installed.
    net_ops() = NetOps{};
    rk_file_thumb_cfg_set(nullptr);
    rk::param::reset_for_tests();
  }
  // Plays one wake-up from start to end and returns the code it finishes with.
  int run(int type) {
    app_state().poweron_type = type;
    RkNetTask task;
    rk_net_task_init(&task);
    task.disconnectCheck = [] { return 0; };
    return app_Register_Net_startup_mode(&task);
  }
  void list(std::vector<std::pair<std::string, std::string>> entries) {
    for (auto& [name, path] : entries) file_list_fill(segment, name, path, 1);
  }
  // Declared before the scoped clock that refers to it, so it is also destroyed after it.
  rk::platform::VirtualClock clock;
  rk::platform::ScopedClock scoped{clock};
  std::vector<uint8_t> segment = std::vector<uint8_t>(kFileListSize, 0);
  std::vector<std::string> calls, uploads;
  std::map<std::string, int> fail;
};

// One wake-up type, the step that fails in it and the code the run must end with.
struct MatrixCase {
  const char* name;
  int type;
  const char* failing;
  int code;
};
class NetMatrix : public NetFlow, public ::testing::WithParamInterface<MatrixCase> {};

TEST_P(NetMatrix, FailingStepEndsWithItsCode) {
  const MatrixCase& c = GetParam();
  // 0x101 is none of the flow's own codes in the table, so getting it back proves that the step's
  // result was passed through.
  fail[c.failing] = 0x101;
  // One entry is listed so that a capture wake-up has something to upload; without it the upload
  // case could not fail.
  list({{"W1000001.jpg", "/mnt/mmc/DCIM/THUMB/W1000001.jpg"}});
  EXPECT_EQ(run(c.type), c.code);
}

// Steps that fail on the way to the network mostly end in 0x0B10, and a failed upload in 0x0B08.
// Module information keeps its own code for the key and reset starts, and registration keeps it
// for the key start only: the PIR and ring starts turn the same 0x101 into 0x0B10. The USB type
// ends with 0 because the failing registration does not affect it.
INSTANTIATE_TEST_SUITE_P(
    Steps, NetMatrix,
    ::testing::Values(MatrixCase{"pir_register", RK_MCU_STARTUP_PIR, "register", 0x0B10},
                      MatrixCase{"pir_part", RK_MCU_STARTUP_PIR, "part", 0x0B10},
                      MatrixCase{"pir_net", RK_MCU_STARTUP_PIR, "netup", 0x0B10},
                      MatrixCase{"pir_upload", RK_MCU_STARTUP_PIR, "ftp", 0x0B08},
                      MatrixCase{"timelapse_simtest", RK_MCU_STARTUP_TIMELAPSE, "simtest", 0x0B10},
                      MatrixCase{"onkey_info_own_code", RK_MCU_STARTUP_ONKEY, "info", 0x101},
                      MatrixCase{"onkey_register_own_code", RK_MCU_STARTUP_ONKEY, "register", 0x101},
                      MatrixCase{"reset_info_own_code", RK_MCU_STARTUP_RESET, "info", 0x101},
                      MatrixCase{"reset_complete", RK_MCU_STARTUP_RESET, "complete", 0x0B10},
                      MatrixCase{"ring_register", RK_MCU_STARTUP_RING, "register", 0x0B10},
                      MatrixCase{"dp_part", RK_MCU_STARTUP_DP, "part", 0x0B10},
                      MatrixCase{"syn_param_complete", RK_MCU_STARTUP_SYN_PARAM, "complete", 0x0B10},
                      MatrixCase{"usb_type_does_nothing", RK_MCU_STARTUP_USB, "register", 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Follows one picture through the whole flow: it is uploaded under its entry name, its thumbnail
// is deleted, the list is emptied and the daily count rises by one. Picture mode without a burst
// picks entry 0, the only one listed.
TEST_F(NetFlow, PirWakeUpUploadsTheThumbnailAndRemovesIt) {
  auto* p = rk_get_http_param();
  p->CamMode = 0;
  p->Multishot = 1;
  // The full picture that belongs to W1000001.jpg: folder 100, file 0001.
  board.write("/mnt/mmc/DCIM/100QPCAM/GHRE0001.jpg", "photo");
  board.write("/mnt/mmc/DCIM/THUMB/W1000001.jpg", "thumb");
  list({{"W1000001.jpg", "/mnt/mmc/DCIM/THUMB/W1000001.jpg"}});
  EXPECT_EQ(run(RK_MCU_STARTUP_PIR), 0);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0], "W1000001.jpg /mnt/mmc/DCIM/THUMB/W1000001.jpg");
  EXPECT_FALSE(board.exists("/mnt/mmc/DCIM/THUMB/W1000001.jpg"));
  EXPECT_EQ(segment[0], 0);  // the list is cleared
  EXPECT_EQ(rk_get_http_statistics()->SendPicDayCnt, 1);
  EXPECT_EQ(calls.front(), "port /dev/ttyUSB2");
}

// The pending server work of a wake-up that has not logged in (daily report, reset, ...)
// logs in first, once; a failed log-in is a server failure and nothing else is tried.
struct ServerWorkCase {
  const char* name;
  bool logged_in;
  int login_result;
  int result;
  std::vector<std::string> calls;
};
class ServerWork : public NetFlow, public ::testing::WithParamInterface<ServerWorkCase> {};

TEST_P(ServerWork, LogsInFirstWhenNeeded) {
  const ServerWorkCase& c = GetParam();
  NetOps& o = net_ops();
  // The login fake changes this flag and the query reads it, so the flow sees its own log-in take
  // effect. Both capture it by reference, which holds only while the test body runs.
  bool logged_in = c.logged_in;
  o.service_logged_in = [&] { return logged_in; };
  o.service_login = [&](RkNetTask&) {
    calls.push_back("login");
    logged_in = c.login_result == 0;
    return c.login_result;
  };
  o.subscription_send = [this](RkNetTask&) {
    calls.push_back("files");
    return 0;
  };
  o.service_commands = [this](RkNetTask&) {
    calls.push_back("commands");
    return 0;
  };
  RkNetTask task;
  rk_net_task_init(&task);
  // Called directly, without the network steps, so calls holds service work only.
  EXPECT_EQ(app_server_excute_cmd(&task), c.result);
  EXPECT_EQ(calls, c.calls);
}
// A log-in that succeeds is followed by files and then commands. The failing one returns 0x610,
// but the work ends with 0x0B08 and its call list stops after the log-in.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerWork,
    ::testing::Values(ServerWorkCase{"not_logged_in", false, 0, 0, {"login", "files", "commands"}},
                      ServerWorkCase{"already_logged_in", true, 0, 0, {"files", "commands"}},
                      ServerWorkCase{"login_fails", false, 0x610, 0x0B08, {"login"}}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(NetFlow, DailyReportWakeRunsTheServerWorkAfterTheNetwork) {
  bool logged_in = false;
  net_ops().service_logged_in = [&] { return logged_in; };
  net_ops().service_login = [&](RkNetTask&) {
    calls.push_back("login");
    logged_in = true;
    return 0;
  };
  net_ops().service_commands = [this](RkNetTask&) {
    calls.push_back("commands");
    return 0;
  };
  EXPECT_EQ(run(RK_MCU_STARTUP_DP), 0);
  // Gives the position of the first call with this name, or calls.size() if there was none. A
  // missing log-in therefore fails the comparison with the commands below.
  const auto at = [this](const char* what) { return std::find(calls.begin(), calls.end(), what) - calls.begin(); };
  EXPECT_LT(at("netup"), at("login"));
  EXPECT_LT(at("login"), at("commands"));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "login"), 1);
}

TEST_F(NetFlow, UsbCablePresentTouchesNothing) {
  set_usb_insert_query([] { return true; });
  EXPECT_EQ(run(RK_MCU_STARTUP_PIR), 0);
  // TearDown does not clear this query, so it is removed here; otherwise later tests would also
  // see a cable.
  set_usb_insert_query(nullptr);
  EXPECT_TRUE(calls.empty());
}

TEST_F(NetFlow, DailyLimitStopsCaptureSending) {
  auto* p = rk_get_http_param();
  p->SendMaxNum = 2;
  const auto now = clock.utc_now();
  // Dates the counter to the virtual clock's today before the count is set. A later roll on the
  // same day then leaves the 2 alone instead of treating it as an older day's count.
  daily_counter_roll(*rk_get_http_statistics(), now.year, now.month, now.day);
  rk_get_http_statistics()->SendPicDayCnt = 2;
  p->CamMode = 1;  // video mode sends every entry
  list({{"W1000001.jpg", "/mnt/mmc/DCIM/THUMB/W1000001.jpg"}, {"W1000002.jpg", "/mnt/mmc/DCIM/THUMB/W1000002.jpg"}});
  EXPECT_EQ(run(RK_MCU_STARTUP_PIR), 0);
  EXPECT_TRUE(uploads.empty());
}

// Rolling twice on the 14th keeps the 9; rolling on the 15th sets it to 0.
TEST_F(NetFlow, NewDayZeroesTheDailyCount) {
  RkHttpStatistics s{};
  daily_counter_roll(s, 2026, 12, 14);
  s.SendPicDayCnt = 9;
  daily_counter_roll(s, 2026, 12, 14);
  EXPECT_EQ(s.SendPicDayCnt, 9);
  daily_counter_roll(s, 2026, 12, 15);
  EXPECT_EQ(s.SendPicDayCnt, 0);
}

TEST_F(NetFlow, HostileThumbnailPathsAreNeitherWrittenNorRemoved) {
  board.write("/etc/keep", "k");
  // The first path lies outside the thumbnail folder. The second begins inside it and climbs out
  // with .. steps, so comparing the start of the path is not enough to refuse it.
  list({{"W1000001.jpg", "/etc/keep"}, {"W1000002.jpg", "/mnt/mmc/DCIM/THUMB/../../../etc/keep"}});
  // Video mode tries every entry, so both paths are reached in one run.
  rk_get_http_param()->CamMode = 1;
  EXPECT_EQ(run(RK_MCU_STARTUP_PIR), 0x0B08);
  EXPECT_TRUE(uploads.empty());
  EXPECT_TRUE(board.exists("/etc/keep"));
}

// The expected values are indexes into the file list, counted from 0, and count is how many
// entries it holds.
struct ChoiceCase {
  const char* name;
  int type, cam_mode, multishot;
  size_t count;
  std::vector<size_t> expected;
};
class EntryChoice : public ::testing::TestWithParam<ChoiceCase> {};
TEST_P(EntryChoice, ByCaptureMode) {
  const auto& c = GetParam();
  EXPECT_EQ(entries_to_send(c.type, c.cam_mode, c.multishot, c.count), c.expected);
}
// In picture mode a burst moves the choice from entry 0 to entry 1. In the mode for both, a burst
// of 3 takes entries 1 and 3; with only two entries listed the last one is 1, and it is taken
// once. Video mode and the key start take the whole list.
INSTANTIATE_TEST_SUITE_P(
    Modes, EntryChoice,
    ::testing::Values(ChoiceCase{"picture", 5, 0, 1, 4, {0}}, ChoiceCase{"picture_burst", 5, 0, 3, 4, {1}},
                      ChoiceCase{"both_single", 5, 2, 1, 4, {0, 1}}, ChoiceCase{"both_burst", 5, 2, 3, 4, {1, 3}},
                      // a burst larger than the list ends at its last entry, never past it
                      ChoiceCase{"both_burst_bounded", 5, 2, 9, 4, {1, 3}},
                      ChoiceCase{"both_burst_short_list", 5, 2, 3, 2, {1}},
                      ChoiceCase{"video_all", 5, 1, 1, 3, {0, 1, 2}}, ChoiceCase{"onkey_all", 1, 0, 1, 2, {0, 1}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The name is W, three folder digits and four file digits: W1000001 gives folder 100QPCAM and file
// GHRE0001. A letter among the digits, a path separator or too short a name gives an empty string.
TEST(ThumbSource, FromTheEntryName) {
  EXPECT_EQ(thumb_source_for("W1000001.jpg"), "/mnt/mmc/DCIM/100QPCAM/GHRE0001.jpg");
  EXPECT_EQ(thumb_source_for("W10x0001.jpg"), "");
  EXPECT_EQ(thumb_source_for("W100/../x.jpg"), "");
  EXPECT_EQ(thumb_source_for("short"), "");
}

// A request of 0 leaves the type unset, 9 is then kept, and the later 5 gets 9 back. The state is
// shared by the process, so it is reset first.
TEST(PowerOffType, FirstNonZeroWins) {
  reset_app_state();
  EXPECT_EQ(poweroff_type_request(0), 0);
  EXPECT_EQ(poweroff_type_request(9), 9);
  EXPECT_EQ(poweroff_type_request(5), 9);
}

}  // namespace
