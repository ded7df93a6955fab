// The program's wrappers: registration as RKAPP, and the two local ftok queues whose keys
// follow the board root.
#include <gtest/gtest.h>
#include <sys/ipc.h>

#include <cstring>
#include <string>

#include "ipc_test_bus.h"
#include "rk_ipc.h"

namespace {

// Sends through one wrapper and receives from the matching queue on a test bus, so the layout of a
// message is checked on its raw body. A second test follows one shared variable from before
// registration, through init and start, to its first set and get.
class RkIpcQueues : public rk::test::IpcBusTest {};

TEST_F(RkIpcQueues, AppMessageBodyCarriesCommandAndBoundedData) {
  const int q = rk_msg_init("/usr/local", kRkAppQueueId);
  ASSERT_GE(q, 0);
  // ftok gives -1 for a path that does not exist, so this also shows the folder is there under the
  // board root.
  EXPECT_NE(::ftok(board.real("/usr/local").c_str(), kRkAppQueueId), static_cast<key_t>(-1));

  const std::string longer(100, 'p');
  ASSERT_EQ(rk_app_msg_data_snd(7, longer.c_str()), 0);
  RkMsgBuf buf{};
  ASSERT_EQ(rk_msg_rcv(q, &buf), 96);
  EXPECT_EQ(buf.type, 2);
  EXPECT_EQ(buf.body[0], 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&buf.body[1]), 63), std::string(63, 'p'));
  // Byte 0 is the command and bytes 1 to 63 the data, so 100 characters are cut to 63.
  EXPECT_EQ(buf.body[64], 0);  // data never runs past its 63 bytes

  ASSERT_EQ(rk_bpi_msg_data_snd(14, nullptr), 0);
  const int notice = rk_msg_init("/usr/local", kRkNoticeQueueId);
  ASSERT_GE(notice, 0);
  EXPECT_NE(notice, q);
  ASSERT_EQ(rk_msg_rcv(notice, &buf), 96);
  EXPECT_EQ(buf.body[0], 14);
}

TEST_F(RkIpcQueues, WrappersReportFailureAsMinusOne) {
  int v = 3;
  EXPECT_EQ(rk_ipc_get_globalvariables("RTOS_ST_MODE", &v, sizeof v), -1);  // not registered yet
  ASSERT_EQ(rk_ipc_init_with(attr(), [](const rk::ipc::IpcMsg*, const void*, int) {}), 0);
  ASSERT_EQ(rk_ipc_start(), 0);
  EXPECT_EQ(rk_ipc_get_globalvariables("RTOS_ST_MODE", &v, sizeof v), -1);
  // A failed get leaves the caller's value alone.
  EXPECT_EQ(v, 3);
  const int mode = 8;
  ASSERT_EQ(rk_ipc_set_globalvariables("RTOS_ST_MODE", &mode, sizeof mode), 0);
  ASSERT_EQ(rk_ipc_get_globalvariables("RTOS_ST_MODE", &v, sizeof v), 0);
  EXPECT_EQ(v, 8);
  EXPECT_EQ(rk_ipc_isend_cardv(0x70004, &mode, sizeof mode), 0);  // creates the recorder's queue
}

}  // namespace
