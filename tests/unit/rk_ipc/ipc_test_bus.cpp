/*
 * Gives each test a bus of its own, derived from the board root, and clears the message cache
 * before and after it.
 */
#include "ipc_test_bus.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include "rk_board_root.h"
#include "rk_ipc.h"
#include "shmc/lookup3.h"

namespace rk::test {

namespace {
// Teardown removes the queues of these names; a test that joins under a new name has to add it
// here.
const char* const kTokens[] = {"/RKAPP", "/CARDV", "/PEER"};
}

IpcBusTest::IpcBusTest() {
  const std::string& root = rk::platform::board_root();
  // Twelve hash bits, shifted by 16, give bases 0x10000 apart from 0x20000000 to 0x2FFF0000.
  key_base_ = 0x20000000 + static_cast<int32_t>((ipc::hashlittle(root.data(), root.size(), 7) & 0xfffu) << 16);
  rk_msg_reset_cache();
}

IpcBusTest::~IpcBusTest() {
  rk_ipc_deinit();
  ipc::ipc_remove_bus(kTokens, std::size(kTokens), key_base_);
  for (int id : {kRkAppQueueId, kRkNoticeQueueId}) {
    const key_t key = ::ftok(board.real("/usr/local").c_str(), id);
    const int q = key == static_cast<key_t>(-1) ? -1 : ::msgget(key, 0);
    if (q >= 0) ::msgctl(q, IPC_RMID, nullptr);
  }
  rk_msg_reset_cache();
}

ipc::IpcAttr IpcBusTest::attr() const {
  ipc::IpcAttr a;
  a.key_base = key_base_;
  a.workers = 4;
  return a;
}

}  // namespace rk::test
