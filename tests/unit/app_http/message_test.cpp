// The queue record against bytes written from the layout (five little-endian words behind
// the message type), and a round trip through a real System V queue of this process.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>

#include <cstring>

#include "rk_com_message.h"
#include "rk_test_board.h"

namespace {

TEST(ComMessage, EncodesFiveLittleEndianWords) {
  RkComMessage m{1, CMD_LED, 77, 3, 5, -1};
  const auto b = rk::http::encode_message(m);
  const uint8_t expected[20] = {0x00, 0x1C, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(0, std::memcmp(b.data(), expected, 20));  // reserved goes out as 0
}

TEST(ComMessage, DecodesAndRefusesShortBodies) {
  const uint8_t body[20] = {0x00, 0x1E, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const auto m = rk::http::decode_message(body);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->cmdId, CMD_POWEROFF);
  EXPECT_EQ(m->arg0, 9);
  EXPECT_FALSE(rk::http::decode_message(std::span<const uint8_t>(body, 19)));
}

class ComQueue : public rk::test::BoardRootTest {
 protected:
  void TearDown() override {
    for (int id : {rk::http::app_queue_id(), rk::http::cardv_queue_id()}) {
      if (id >= 0) msgctl(id, IPC_RMID, nullptr);
    }
    rk::http::reset_message_queues();
  }
};

TEST_F(ComQueue, NullRecordIsRefusedAndTypeIsForcedToOne) {
  ASSERT_EQ(rk::http::open_message_queues(), 0);
  EXPECT_EQ(rk_com_message_send_to_app(nullptr), -1);
  RkComMessage m{42, CMD_FILE, 0, 1, 2, 3};
  ASSERT_EQ(rk_com_message_send_to_app(&m), 0);
  EXPECT_EQ(m.msgType, 1);
  RkComMessage got{};
  ASSERT_EQ(rk_com_message_recv_from_app(&got), 0);
  EXPECT_EQ(got.cmdId, CMD_FILE);
  EXPECT_EQ(got.arg2, 3);
  EXPECT_EQ(rk_com_message_recv_from_app(&got), -1);  // non-blocking: nothing left
}

TEST(ComQueueClosed, SendWithoutQueueFails) {
  rk::http::reset_message_queues();
  RkComMessage m{1, CMD_KEY, 0, 0, 0, 0};
  EXPECT_EQ(rk_com_message_send_to_cardv(&m), -1);
}

}  // namespace
