// Key actions against the recorder's side: a sync-key click asks for a capture (0x112 with
// the night flag, 0x114 with the capture settings, the mode line on the recorder's FIFO);
// a click while the module is busy is ignored; the power key powers off.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "rk_app_state.h"
#include "rk_clock.h"
#include "rk_com_message.h"
#include "rk_key_actions.h"
#include "rk_key_scan.h"
#include "rk_mcu_types.h"
#include "rk_param.h"
#include "rk_sdcard.h"
#include "rk_test_board.h"

namespace {

using namespace rk::http;

// Gives each test real message queues and a real FIFO under the board root, with the modem, night
// sensor and power-off replaced by hooks. Tests call the key handler directly and then read what
// reached the recorder.
class KeyActions : public rk::test::BoardRootTest {
 protected:
  void SetUp() override {
    rk::param::reset_for_tests();
    reset_app_state();
    ASSERT_EQ(open_message_queues(), 0);
    board.write("/mnt/mmc/.keep", "");
    // Reports 500 MB free of 8000 MB, so a capture is not held back by a full card.
    install_space_probe([](const std::string&) { return std::optional<SpaceReading>(SpaceReading{500ull << 20, 8000ull << 20}); });
    ASSERT_EQ(mkfifo(board.real("/tmp/cardv_fifo").c_str(), 0600), 0);
    // Opening the read end without blocking returns at once although no writer exists yet. It has
    // to be open before a key is handled so that the writer finds a reader.
    fifo = open(board.real("/tmp/cardv_fifo").c_str(), O_RDONLY | O_NONBLOCK);
    KeyActionHooks& k = key_action_hooks();
    k = KeyActionHooks{};
    k.modem_status = [this] { return modem_status; };
    k.night_flag = [] { return 1; };
    k.poweroff = [this](int type) { poweroffs.push_back(type); };
  }
  void TearDown() override {
    close(fifo);
    // System V queues outlive the process, so they are removed by id here, before the reset
    // forgets the ids.
    for (int id : {app_queue_id(), cardv_queue_id()}) msgctl(id, IPC_RMID, nullptr);
    reset_message_queues();
    install_space_probe(nullptr);
    // The hooks capture this fixture, so they must be gone before it is destroyed.
    key_action_hooks() = KeyActionHooks{};
    rk::param::reset_for_tests();
  }
  // Drains the recorder's queue without waiting, so a second call returns only what was sent since
  // the first.
  std::vector<RkComMessage> to_recorder() {
    std::vector<RkComMessage> out;
    while (auto m = receive_now(cardv_queue_id())) out.push_back(*m);
    return out;
  }
  // An empty FIFO makes the non-blocking read return 0 or -1, and both become an empty string.
  std::string fifo_text() {
    char buf[256] = {};
    const ssize_t n = read(fifo, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  rk::platform::VirtualClock clock;
  rk::platform::ScopedClock scoped{clock};
  int fifo = -1;
  int modem_status = 3;
  std::vector<int> poweroffs;
};

TEST_F(KeyActions, SyncClickAsksTheRecorderForACapture) {
  app_state().poweron_type = RK_MCU_STARTUP_ONKEY;
  rk_get_http_param()->CamMode = 0;
  rk_get_http_param()->Multishot = 3;
  rk_get_http_param()->ImgSize = 4;
  // The arguments after the reserved word are the event, the pin and a value; pin 7 is the sync
  // key.
  app_process_cmd_keyctrl({1, CMD_KEY, 0, RK_EVENT_KEY_SHORT_CLICK, 7, 0});
  const auto msgs = to_recorder();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].cmdId, 0x112);
  EXPECT_EQ(msgs[0].arg0, 1);
  EXPECT_EQ(msgs[1].cmdId, 0x114);
  EXPECT_EQ(msgs[1].arg0, 4);
  EXPECT_EQ(fifo_text(), "rtkmode 2\n");  // picture mode with a burst
  EXPECT_EQ(app_state().capture_status.load(), 1);
}

// Modem status 5 counts as busy, while the fixture's default of 3 lets clicks through. The sync
// click on pin 7 sends nothing, but the same click on pin 6 still reaches the power-off hook,
// exactly once.
TEST_F(KeyActions, ClicksWaitWhileTheModuleIsBusyExceptThePowerKey) {
  modem_status = 5;
  app_process_cmd_keyctrl({1, CMD_KEY, 0, RK_EVENT_KEY_SHORT_CLICK, 7, 0});
  EXPECT_TRUE(to_recorder().empty());
  app_process_cmd_keyctrl({1, CMD_KEY, 0, RK_EVENT_KEY_SHORT_CLICK, 6, 0});
  EXPECT_EQ(poweroffs, (std::vector<int>{RK_POWEROFF_KEYOFF}));
}

TEST_F(KeyActions, SyncPressAndReleaseFollowTheKey) {
  app_process_cmd_keyctrl({1, CMD_KEY, 0, RK_EVENT_KEY_SYNC_PRESS, 7, 0});
  EXPECT_TRUE(app_state().sync_held.load());
  app_process_cmd_keyctrl({1, CMD_KEY, 0, RK_EVENT_KEY_SYNC_RELEASE, 7, 0});
  EXPECT_FALSE(app_state().sync_held.load());
}

TEST_F(KeyActions, CaptureStatusComesThroughTheFileStatusPin) {
  // Pin 128 stands for the file status, and the last argument, 2, is stored as the capture status.
  app_process_cmd_keyctrl({1, CMD_KEY, 0, RK_EVENT_KEY_SHORT_CLICK, 128, 2});
  EXPECT_EQ(app_state().capture_status.load(), 2);
}

}  // namespace
