// The modem layer over a real serial exchange: the port primitives on the pty of the LTE
// module simulator (sim/modem/lte_modem_sim.py, written apart from these dialogues), with
// its EG91, EG95 and EG915G profiles and its faults. (A silent module is a virtual-clock
// case of the dialogue tests: its reads take minutes of real time.)
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "rk_4g_internal.h"
#include "rk_test_board.h"

// Runs the modem calls against a simulator started as a child process for each test. A test passes
// a JSON scenario to start(), which spawns the simulator, waits for its ready file and only then
// opens the port. The calls share one task that points at the fixture's param and stats, so
// results are read from stats. Teardown closes the port before it stops the simulator.
extern char** environ;
namespace fs = std::filesystem;

namespace rk::http_modem {
namespace {

int never_stop() { return 0; }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SimulatorTest : public rk::test::BoardRootTest {
 protected:
  void SetUp() override {
    // The port and modem state live outside the fixture, so a new fixture object alone would not
    // clear what an earlier test left.
    reset_state_for_tests();
    setenv("RK_BOARD_ROOT", board.root().c_str(), 1);  // the board-tool stand-ins need it
    task.disconnectCheck = never_stop;
    // The task only borrows these pointers; they stay valid because all three objects are members
    // of the same fixture.
    task.customerParam = &param;
    task.statisticsParam = &stats;
  }
  void TearDown() override {
    // This runs even after a failed ASSERT. A port left open would make the next test's init
    // return -1.
    rk_hal_ttyusb_deinit();
    // The pid stays -1 when no simulator was started, and kill(-1) would signal every process it
    // is permitted to reach.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    unsetenv("RK_BOARD_ROOT");
  }

  void start(const std::string& scenario_json) {
    const std::string run = board.root() + "/simrun";
    fs::create_directories(run);
    // The temporary stream closes at the end of this statement, so the scenario is complete on
    // disk before the simulator starts.
    std::ofstream(run + "/scenario.json") << scenario_json;
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(RK_SOURCE_DIR) + "/sim/modem/lte_modem_sim.py",
                                     "--root", board.root(), "--scenario", run + "/scenario.json", "--link-tools",
                                     "--ready-file", run + "/ready"};
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which must not change or go away before the
    // spawn.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ), 0);
    // Waits at most 400 times 25 ms, which is 10 seconds.
    for (int i = 0; i < 400 && !fs::exists(run + "/ready"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(fs::exists(run + "/ready")) << "simulator did not start";
    ASSERT_EQ(rk_hal_ttyusb_init("/dev/ttyUSB2"), 0);
  }
  std::string transcript() const { return slurp(board.root() + "/run/lte-sim/transcript.jsonl"); }

  pid_t pid_ = -1;
  RkHttpCustomerParam param{};
  RkHttpStatistics stats{};
  RkNetTask task{};
};

TEST_F(SimulatorTest, Eg915gWakeFromIdentificationToAnAddress) {
  // The first five IMSI digits, 23415, are the operator code behind the pp.vodafone.co.uk APN
  // expected below.
  start(R"({"family": "eg915g", "imsi": "234150000000000"})");
  EXPECT_EQ(rk_hal_ttyusb_init("/dev/ttyUSB2"), -1);  // one descriptor for the program
  // Identification comes first because it fills ModuleVersion; tests that skip it set that field
  // by hand.
  ASSERT_EQ(rk_4g_module_info_get(&task), 0);
  EXPECT_STREQ(stats.ModuleVersion, "EG915GEUGDR01A02M08");
  EXPECT_STREQ(stats.IMEI, "866123045678901");
  ASSERT_EQ(rk_4g_module_part_init(&task), 0);
  ASSERT_EQ(rk_4g_sim_register_net(&task), 0);
  EXPECT_STREQ(stats.ApnGPRS, "pp.vodafone.co.uk");
  EXPECT_STREQ(stats.ServiceProvider, "Hologram");
  EXPECT_EQ(rk_4G_signal_get(), 95);
  ASSERT_EQ(rk_4g_usb_net_cfg(&task), 0);
  EXPECT_NE(transcript().find("AT+QNETDEVCTL=3,1,1"), std::string::npos);
  EXPECT_EQ(rk_4g_usb_net_up(&task, nullptr, 0), 0);
  EXPECT_TRUE(board.exists("/tmp/ip"));
  EXPECT_EQ(rk_4G_qsclk_set(&task), 0);
}

TEST_F(SimulatorTest, Eg95RegistersThroughTheEg91Dialogue) {
  start(R"({"family": "eg95"})");
  ASSERT_EQ(rk_4g_module_info_get(&task), 0);
  EXPECT_STREQ(stats.ModuleVersion, "EG95EXGAR08A07M1G");
  ASSERT_EQ(rk_4g_module_complete_init(&task), 0);
  EXPECT_STREQ(stats.SimID, "89014103211118510720");
  // The APN is already chosen by the complete init, before registration.
  EXPECT_STREQ(stats.ApnGPRS, "vzwinternet");
  ASSERT_EQ(rk_4g_sim_register_net(&task), 0);
  EXPECT_EQ(rk_sim_test(&task), 0);
}

TEST_F(SimulatorTest, ModuleWithoutSimEndsWithNoSim) {
  start(R"({"family": "eg915g", "sim": "absent"})");
  std::strcpy(stats.ModuleVersion, "EG915GEUGDR01A02M08");
  EXPECT_EQ(rk_4g_module_part_init(&task), kRk4gNoSim);
}

TEST_F(SimulatorTest, Eg91WithoutValidCsqOn3gGivesNoSignal) {
  // HSPA+ counts as generation 3, where a value of 99 lies above the 0 to 31 range and maps to
  // level 0.
  start(R"({"family": "eg91", "imsi": "234150000000000", "csq": 99,
            "network": {"act": "HSPA+", "oper": "23415", "band": "WCDMA 2100", "channel": 10700}})");
  std::strcpy(stats.ModuleVersion, "EG91EXGAR08A05M1G");
  EXPECT_EQ(rk_4g_module_part_init(&task), kRk4gNoSignal);
}

}  // namespace
}  // namespace rk::http_modem
