// How trailcam-mqtt ends or goes on when things go wrong: a crash ends with a failure status
// (128 + the signal, as a shell reports it), a thread the system cannot create is logged
// and the flow goes on without it, and a wake-up whose boot mode never arrived runs as a
// power-off.
#include <gtest/gtest.h>

#include <signal.h>

#include <mutex>
#include <string>
#include <string_view>

#include "rk_app_init.h"
#include "rk_log_hooks.h"
#include "rk_power_timers.h"
#include "rk_startup.h"
#include "rk_test_board.h"
#include "rk_thread.h"

namespace rk::app {
namespace {

// ---- crash handler

class CrashExit : public ::testing::TestWithParam<int> {};

TEST_P(CrashExit, EndsWithTheSignalInTheStatusAfterTheReport) {
  const int sig = GetParam();
  // Fork without re-executing the binary: the armhf tests run under qemu-user, where a
  // re-exec of the test program is not possible.
  ::testing::FLAGS_gtest_death_test_style = "fast";
  EXPECT_EXIT(
      {
        registe_sig_handler();
        ::raise(sig);
      },
      ::testing::ExitedWithCode(128 + sig), "server exit unormal");
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashExit, ::testing::Values(SIGSEGV, SIGABRT, SIGFPE, SIGBUS));

// ---- threads that cannot be created

class ThreadStartFailure : public rk::test::BoardRootTest {
 protected:
  ThreadStartFailure() {
    rk::log::reset_for_tests();
    rk::log::set_console_writer([this](std::string_view t) {
      std::lock_guard<std::mutex> lock(mu_);
      console_.append(t);
    });
  }
  ~ThreadStartFailure() override {
    rk::platform::fail_thread_starts_for_tests(0);
    reset_power_timers_for_tests();
    rk::log::reset_for_tests();
  }
  bool logged(std::string_view text) {
    std::lock_guard<std::mutex> lock(mu_);
    return console_.find(text) != std::string::npos;
  }
  std::mutex mu_;
  std::string console_;
};

TEST_F(ThreadStartFailure, TimerThatCannotStartIsLoggedAndCanStartLater) {
  rk::platform::fail_thread_starts_for_tests(1);
  rk_auto_poweroff_start();
  EXPECT_TRUE(logged("rk_auto_poweroff create fail!\n"));
  // Not marked running: the next start request really starts it.
  EXPECT_EQ(rk_flash_poweroff_running(), 0);
  rk::platform::fail_thread_starts_for_tests(1);
  EXPECT_EQ(rk_flash_poweroff_start(), -1);
  EXPECT_EQ(rk_flash_poweroff_running(), 0);
  EXPECT_EQ(rk_flash_poweroff_start(), 0);
  EXPECT_EQ(rk_flash_poweroff_running(), 1);
  rk_flash_poweroff_stop();
}

TEST(ThreadNames, NamedHelperThreadsCarryTheirTaskName) {
  std::string seen;
  auto t = rk::platform::start_thread("rk_creat_thumb_and_more", [&seen] {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen = name;
  });
  ASSERT_TRUE(t.has_value());
  t->join();
  EXPECT_EQ(seen, "rk_creat_thumb_");  // cut to the 15 characters the kernel keeps
}

// ---- boot mode that never arrived

struct StartCase {
  const char* label;
  int boot_mode;
  bool usb;
  StartupType expected;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.label; }

class StartupType_ : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartupType_, TypeComesFromTheCableOrAKnownBootMode) {
  const StartupType got = startup_poweron_type(GetParam().boot_mode, GetParam().usb);
  EXPECT_EQ(got.type, GetParam().expected.type);
  EXPECT_EQ(got.boot_mode_known, GetParam().expected.boot_mode_known);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupType_,
                         ::testing::Values(StartCase{"pir", 5, false, {5, true}}, StartCase{"off", 0, false, {0, true}},
                                           StartCase{"batch", 12, false, {12, true}},
                                           StartCase{"upgrade", 15, false, {15, true}},
                                           StartCase{"cable_wins", 5, true, {1, true}},
                                           StartCase{"cable_without_boot_mode", -1, true, {1, true}},
                                           StartCase{"never_arrived", -1, false, {0, false}},
                                           StartCase{"no_such_type", 13, false, {0, false}},
                                           StartCase{"garbage", 4096, false, {0, false}}),
                         [](const auto& param_info) { return std::string(param_info.param.label); });

}  // namespace
}  // namespace rk::app
