// The message loop's dispatch with the key/LED and MCU hand-overs replaced: a CMD_LED group
// outside the six slots, the card removed during a capture wake-up, the first power-off type
// winning; the file-list segment's mode; the stop handler's exit status.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "rk_app_http.h"
#include "rk_app_state.h"
#include "rk_clock.h"
#include "rk_mcu_types.h"
#include "rk_param.h"
#include "rk_startup_http.h"
#include "rk_test_board.h"

namespace {

using namespace rk::http;

// Each case starts from reset parameters and state, with the LED and power-off handlers replaced
// by lambdas that record their arguments. The board root is a member of the base, so it is in
// place before SetUp writes the record file.
class AppLoop : public rk::test::BoardRootTest {
 protected:
  void SetUp() override {
    rk::param::reset_for_tests();
    reset_app_state();
    AppHandlers& h = app_handlers();
    h = AppHandlers{};
    h.led = [this](int s, int g, int t) { leds.push_back({s, g, t}); };
    h.mcu_poweroff = [this](int type, bool) {
      poweroffs.push_back(type);
      return 0;
    };
    // The real-time side's record: wake reason 5 (PIR) at byte 4, battery 80 % at byte 16.
    std::string rtos(48, '\0');
    rtos[4] = 5;
    rtos[16] = 80;
    board.write("/proc/dualos/rtosdata", rtos);
  }
  void TearDown() override {
    // The lambdas capture this fixture, so they must be gone before it is destroyed.
    app_handlers() = AppHandlers{};
    rk::param::reset_for_tests();
  }
  rk::platform::VirtualClock clock;
  // Declared after the clock it refers to, so it is destroyed first.
  rk::platform::ScopedClock scoped{clock};
  std::vector<std::vector<int>> leds;
  std::vector<int> poweroffs;
};

TEST_F(AppLoop, LedGroupOutsideTheSixNeverReachesTheEngine) {
  app_state().poweron_type = RK_MCU_STARTUP_ONKEY;
  // -1 and 6 lie just outside the slots 0 to 5. The send with group 5 below shows that this start
  // type lets LED requests through, so the empty list is due to the group.
  for (int group : {-1, 6, 99, 0x7fffffff}) app_dispatch_message({1, CMD_LED, 0, 1, group, 1});
  EXPECT_TRUE(leds.empty());
  app_dispatch_message({1, CMD_LED, 0, 1, 5, 1});
  EXPECT_EQ(leds.size(), 1u);
}

TEST_F(AppLoop, LedRequestsOnlyInInteractiveStarts) {
  app_state().poweron_type = RK_MCU_STARTUP_PIR;
  // Group 2 is a valid slot, so only the start type can be the reason for the drop.
  app_dispatch_message({1, CMD_LED, 0, 1, 2, 1});
  EXPECT_TRUE(leds.empty());
}

TEST_F(AppLoop, CardRemovedDuringACaptureWakePowersOffForNoCardOnce) {
  app_state().poweron_type = RK_MCU_STARTUP_PIR;
  app_dispatch_message({1, CMD_SD, 0, CMD_SD_MOUNT_SUCCESS, 0, 0});
  app_dispatch_message({1, CMD_SD, 0, CMD_SD_OUT, 0, 0});
  // The later automatic request must neither add a second entry nor replace the type already
  // stored.
  app_dispatch_message({1, CMD_POWEROFF, 0, RK_POWEROFF_AUTO, 0, 0});
  EXPECT_EQ(poweroffs, (std::vector<int>{RK_POWEROFF_NO_SD}));
  EXPECT_EQ(app_state().poweroff_type.load(), RK_POWEROFF_NO_SD);
}

TEST_F(AppLoop, AResetTheServiceAskedForPowersOffWithTypeFiveOnce) {
  int requests = 1;
  // True on the first call only. A second call would take the counter to -1, so the final 0 shows
  // it was asked exactly once.
  app_handlers().take_reset_request = [&] { return requests-- > 0; };
  app_state().poweron_type = RK_MCU_STARTUP_DP;
  app_dispatch_message({1, CMD_POWEROFF, 0, RK_POWEROFF_NOT, 0, 0});
  EXPECT_EQ(poweroffs, (std::vector<int>{RK_POWEROFF_SYNC_PARAM}));
  EXPECT_EQ(requests, 0);  // taken (cleared) by the power-off
}

TEST_F(AppLoop, OutOfRangeSdEventsAreIgnored) {
  // The same start type as in the card removal case, so an event mistaken for a removal would show
  // up as a power-off.
  app_state().poweron_type = RK_MCU_STARTUP_PIR;
  app_dispatch_message({1, CMD_SD, 0, 0, 0, 0});
  app_dispatch_message({1, CMD_SD, 0, 6, 0, 0});
  EXPECT_TRUE(poweroffs.empty());
}

TEST_F(AppLoop, FileListSegmentIsNotWorldWritable) {
  uint8_t* seg = file_list_segment_attach();
  ASSERT_NE(seg, nullptr);
  // ftok needs an existing file and this board root is new, so the key can only be worked out
  // after the attach.
  const key_t key = ftok(board.real("/tmp/rk_file").c_str(), 111);
  // Without IPC_CREAT this only looks the segment up, which lets the same call prove its removal
  // below.
  const int id = shmget(key, 0, 0);
  ASSERT_GE(id, 0);
  shmid_ds ds{};
  ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
  // The mode field can also hold status flags, so only the permission bits are compared.
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0660u);
  shmdt(seg);
  file_list_segment_remove();
  EXPECT_LT(shmget(key, 0, 0), 0);
}

TEST_F(AppLoop, StopHandlerEndsWithTheSignalStatusAndRemovesTheSegment) {
  // The handler ends its process, so it runs in a child. The child leaves through _exit, which
  // skips the fixture's destructors; they would delete the board folder the parent still uses.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Status 3 keeps a failed attach apart from the expected 128 + 15 = 143.
    if (file_list_segment_attach() == nullptr) _exit(3);
    install_stop_handler();
    raise(SIGTERM);
    _exit(0);  // not reached when the handler ends the process
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The handler must exit normally; a child killed by the signal itself would fail here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  EXPECT_LT(shmget(ftok(board.real("/tmp/rk_file").c_str(), 111), 0, 0), 0);
}

}  // namespace
