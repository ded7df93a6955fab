// Two processes on one bus: registration checks, messages with and without payload, slot
// payloads, hostile bodies, and a peer in a separate process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc.h"
#include "ipc_shm_object.h"
#include "ipc_test_bus.h"
#include "shmc/shmc.h"
#include "shmt/shmt.h"

namespace rk::ipc {
namespace {

// Exercises the bus end to end over real System V queues and shared memory. A test joins one or
// two names through the IpcBus fixture, sends through the API or writes raw records into a queue,
// and reads what arrived from an Inbox. Callbacks fill the Inbox while the test thread waits on
// it, so its list is guarded by a mutex and each wait has a time limit. This record is the copy an
// Inbox keeps of one message; it stays valid after the callback has returned.
struct Received {
  uint32_t id;
  std::string sender;
  std::vector<uint8_t> data;
};

// The list only grows: wait returns a copy of everything so far and removes nothing, so a second
// wait counts the earlier messages again. On a timeout it returns what there is, and the caller
// has to check the size.
class Inbox {
 public:
  IpcCallback callback() {
    return [this](const IpcMsg& m, const uint8_t* d, size_t n) {
      std::lock_guard<std::mutex> l(mu_);
      got_.push_back({m.id, std::string(m.sender_token()), std::vector<uint8_t>(d, d + n)});
      cv_.notify_all();
    };
  }
  // Waits (bounded) until `count` messages arrived; returns what arrived.
  std::vector<Received> wait(size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait_for(l, limit, [&] { return got_.size() >= count; });
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Received> got_;
};

class IpcBus : public rk::test::IpcBusTest {
 protected:
  // Runs before the base class destructor, so the contexts are closed before the queues and shared
  // objects they use are removed.
  ~IpcBus() override {
    for (IpcContext* c : contexts_) ipc_deinit(c);
  }
  // Registers a name and starts receiving. The checks do not end the test, so the caller has to
  // test the result for null. The context is remembered even if its thread did not start, so that
  // it is still closed at the end.
  IpcContext* join(const char* name, Inbox& inbox) {
    IpcContext* ctx = nullptr;
    const IpcAttr a = attr();
    EXPECT_EQ(ipc_init(name, static_cast<int>(std::strlen(name)), &a, inbox.callback(), &ctx), IPC_OK);
    if (ctx != nullptr) {
      EXPECT_EQ(ipc_recv_thread_start(ctx), IPC_OK);
      contexts_.push_back(ctx);
    }
    return ctx;
  }
  std::vector<IpcContext*> contexts_;
};

// The name and its length are separate because ipc_init takes both: the null_name case pairs a
// null pointer with length 5. The too_long name has 11 characters and would need 13 bytes with its
// slash and terminator, one more than the record's 12-byte token field.
struct InitCase {
  const char* name;
  const char* process;
  int len;
  bool null_callback;
  int expected;
};

class IpcInitChecks : public IpcBus, public ::testing::WithParamInterface<InitCase> {};

TEST_P(IpcInitChecks, RefusesBadRegistration) {
  const InitCase& c = GetParam();
  IpcContext* ctx = nullptr;
  const IpcAttr a = attr();
  IpcCallback cb;
  if (!c.null_callback) cb = [](const IpcMsg&, const uint8_t*, size_t) {};
  EXPECT_EQ(ipc_init(c.process, c.len, &a, cb, &ctx), c.expected);
  // A refused registration must leave the caller's pointer null, so nobody uses or closes a
  // half-made context.
  EXPECT_EQ(ctx, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, IpcInitChecks,
                         ::testing::Values(InitCase{"too_long", "ABCDEFGHIJK", 11, false, IPC_ERR_NAME_LEN},
                                           InitCase{"slash", "RK/APP", 6, false, IPC_ERR_NAME_SLASH},
                                           InitCase{"null_name", nullptr, 5, false, IPC_ERR_ARGS},
                                           InitCase{"null_callback", "RKAPP", 5, true, IPC_ERR_ARGS}),
                         rk::test::CaseName());

TEST_F(IpcBus, OwnQueueKeyIsTheTokenSum) {
  Inbox inbox;
  IpcContext* app = join("RKAPP", inbox);
  ASSERT_NE(app, nullptr);
  // The token key of "/RKAPP" is 2667. Taking out the common base and adding this test's own base
  // moves the whole key range without changing the distances between names.
  EXPECT_EQ(ipc_own_key(app), key_base() + (2667 - kIpcKeyBase));
  // Without IPC_CREAT msgget only finds queues that exist, so this shows that joining made the
  // queue.
  EXPECT_GE(::msgget(ipc_own_key(app), 0), 0);
}

TEST_F(IpcBus, MessagesWithAndWithoutPayloadAndTheKeyIsConsumed) {
  Inbox app_inbox, rec_inbox;
  IpcContext* app = join("RKAPP", app_inbox);
  IpcContext* rec = join("CARDV", rec_inbox);
  ASSERT_TRUE(app && rec);

  IpcMsg m{};
  m.id = 0x70007;
  const int32_t flags = 0x05;
  ASSERT_EQ(ipc_send_data(rec, "/RKAPP", &m, &flags, sizeof flags), IPC_OK);
  IpcMsg n{};
  n.id = 0x70009;
  ASSERT_EQ(ipc_send(rec, "/RKAPP", &n), IPC_OK);

  auto got = app_inbox.wait(2);
  ASSERT_EQ(got.size(), 2u);
  // Several workers may deliver the messages, so their order of arrival is not fixed. Sorting by
  // id makes the checks below independent of it.
  std::sort(got.begin(), got.end(), [](const Received& a, const Received& b) { return a.id < b.id; });
  EXPECT_EQ(got[0].id, 0x70007u);
  EXPECT_EQ(got[0].sender, "/CARDV");
  ASSERT_EQ(got[0].data.size(), 4u);
  int32_t v = 0;
  std::memcpy(&v, got[0].data.data(), 4);
  EXPECT_EQ(v, 0x05);
  EXPECT_EQ(got[1].id, 0x70009u);
  EXPECT_TRUE(got[1].data.empty());

  // The receiver removed the payload after use.
  ShmcStore store;
  {
    CreationLock lock;
    ASSERT_EQ(store.open("shmc_shared", ShmcAttributes{}), SHMC_SUCCESS);
  }
  std::vector<uint8_t> out;
  EXPECT_EQ(store.get(payload_key("/CARDV", 0x70007, m.priv), out), SHMC_KEY_NOT_FOUND);
  // The item count also catches a payload left behind under some other key than the one asked for
  // above.
  EXPECT_EQ(store.stats().items, 0u);

  // The other direction, to a process that reads its queue too.
  IpcMsg z{};
  z.id = 0x70003;
  const int32_t zoom = 25;
  ASSERT_EQ(ipc_send_data(app, "/CARDV", &z, &zoom, sizeof zoom), IPC_OK);
  const auto back = rec_inbox.wait(1);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].sender, "/RKAPP");
}

TEST_F(IpcBus, GlobalVariablesAndAPayloadTooLargeIsNotSent) {
  Inbox inbox;
  IpcContext* app = join("RKAPP", inbox);
  ASSERT_NE(app, nullptr);
  const int32_t mode = 5;
  ASSERT_EQ(ipc_set(app, "RTOS_ST_MODE", 12, &mode, sizeof mode, 0), IPC_OK);
  int32_t got = -1;
  // The size goes in as the capacity of the buffer and comes back as the length of the value, so
  // it has to be set again before the next read.
  int size = sizeof got;
  ASSERT_EQ(ipc_vget(app, "RTOS_ST_MODE", 12, &got, &size, nullptr), IPC_OK);
  EXPECT_EQ(got, 5);
  EXPECT_EQ(size, 4);
  int32_t untouched = 77;
  size = sizeof untouched;
  // This variable was never set. The read fails and must leave the caller's buffer alone, hence
  // the marker value 77.
  EXPECT_EQ(ipc_vget(app, "EMMC_SD_MASK", 12, &untouched, &size, nullptr), IPC_ERR_SHM);
  EXPECT_EQ(untouched, 77);

  Inbox rec_inbox;
  ASSERT_NE(join("CARDV", rec_inbox), nullptr);
  std::vector<uint8_t> huge(60000, 1);
  IpcMsg m{};
  m.id = 0x70001;
  EXPECT_EQ(ipc_send_data(app, "/CARDV", &m, huge.data(), static_cast<int>(huge.size())), IPC_ERR_SHM);
  // Silence can only be shown for a limited time, so this waits the full 200 ms for a message that
  // must not come.
  EXPECT_TRUE(rec_inbox.wait(1, std::chrono::milliseconds(200)).empty());

  IpcMsg bad{};
  bad.priv = 7;  // a record that was not cleared before use
  EXPECT_EQ(ipc_send(app, "/CARDV", &bad), IPC_ERR_SEND);
}

// A record written straight into a queue, as a foreign process could.
void raw_send(int32_t key, const std::vector<uint8_t>& body) {
  struct {
    long mtype;
    uint8_t body[64];
  } buf{};
  buf.mtype = kIpcMsgType;
  std::memcpy(buf.body, body.data(), body.size());
  const int q = ::msgget(key, 0);
  ASSERT_GE(q, 0);
  // msgsnd counts the body only, without the leading mtype. IPC_NOWAIT turns a full queue into a
  // failed check where the call would otherwise block.
  ASSERT_EQ(::msgsnd(q, &buf, body.size(), IPC_NOWAIT), 0);
}

std::vector<uint8_t> body_of(IpcMsg m) {
  const auto b = encode_body(m);
  return {b.begin(), b.end()};
}

// Three records point into the same table, and only the last one is valid. Slots 2 and 4 are both
// filled, so the second record fails on its length of 33 against a slot size of 32 and not on an
// empty slot.
TEST_F(IpcBus, SlotPayloadsAreBoundedByTheTable) {
  ShmtTable table;
  {
    CreationLock lock;
    ASSERT_EQ(table.create("RKAPP", 32, 0), 0);
  }
  Inbox inbox;
  IpcContext* app = join("RKAPP", inbox);
  ASSERT_NE(app, nullptr);
  const std::vector<uint8_t> payload = {'h', 'e', 'l', 'l', 'o'};
  ASSERT_EQ(table.write(2, payload), 0);
  ASSERT_EQ(table.write(4, payload), 0);

  IpcMsg m{};
  std::strcpy(m.sender, "/CARDV");
  m.priv = 2;
  m.id = 0x1;  // slot index beyond the table
  m.slot = 10;
  m.payload_len = 5;
  raw_send(ipc_own_key(app), body_of(m));
  m.id = 0x2;  // length beyond the slot size
  m.slot = 4;
  m.payload_len = 33;
  raw_send(ipc_own_key(app), body_of(m));
  m.id = 0x3;
  m.slot = 2;
  m.payload_len = 5;
  raw_send(ipc_own_key(app), body_of(m));

  const auto got = inbox.wait(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, 0x3u);
  EXPECT_EQ(got[0].data, payload);
  // The inbox still holds the first message, so this waits for a second one and expects none: it
  // gives a badly handled record 200 ms to turn up.
  EXPECT_TRUE(inbox.wait(2, std::chrono::milliseconds(200)).size() == 1u);
}

TEST_F(IpcBus, HostileBodiesAreDroppedAndTheBusGoesOn) {
  Inbox inbox;
  IpcContext* app = join("RKAPP", inbox);
  ASSERT_NE(app, nullptr);
  IpcMsg m{};
  std::strcpy(m.sender, "/CARDV");
  m.id = 0x70001;
  // The low byte of priv is the payload kind, and 1 means a payload in the cache. The receiver
  // would look for "/CARDV700011", which nobody stored, so the message cannot be delivered.
  m.priv = 1;  // payload key that does not exist in the cache
  m.payload_len = 4;
  raw_send(ipc_own_key(app), body_of(m));
  // 20 bytes are fewer than the 44 of a complete record, so decoding has to stop at the length.
  std::vector<uint8_t> garbage(20, 0xFF);
  raw_send(ipc_own_key(app), garbage);
  m.id = 0x70009;
  // Kind 0 means no payload, so this record is deliverable. Its arrival shows that the two bad
  // ones did not stop the receiver.
  m.priv = 0;
  raw_send(ipc_own_key(app), body_of(m));
  const auto got = inbox.wait(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, 0x70009u);
}

TEST_F(IpcBus, PeerInAnotherProcessSeesVariablesAndReachesUs) {
  Inbox inbox;
  IpcContext* app = join("RKAPP", inbox);
  ASSERT_NE(app, nullptr);
  const char uuid[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(ipc_set(app, "CHIP_UUID_INFO", 14, uuid, sizeof uuid, 0), IPC_OK);
  // Fetched before the fork, so both processes use the same key base and meet on the same bus.
  const IpcAttr a = attr();

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    IpcContext* rec = nullptr;
    // The child reports through its exit code, because a failed gtest check would be recorded only
    // in its own copy of the memory. Each step has a code of its own: 2 for joining, 3 for
    // reading, 4 for setting and 5 for sending.
    if (ipc_init("CARDV", 5, &a, [](const IpcMsg&, const uint8_t*, size_t) {}, &rec) != IPC_OK) ::_exit(2);
    char seen[8] = {};
    int size = sizeof seen;
    if (ipc_vget(rec, "CHIP_UUID_INFO", 14, seen, &size, nullptr) != IPC_OK || size != 8 ||
        std::memcmp(seen, uuid, 8) != 0) {
      ::_exit(3);
    }
    const int32_t mask = 0x11;
    if (ipc_set(rec, "EMMC_SD_MASK", 12, &mask, sizeof mask, 0) != IPC_OK) ::_exit(4);
    IpcMsg m{};
    m.id = 0x70007;
    if (ipc_send_data(rec, "/RKAPP", &m, &mask, sizeof mask) != IPC_OK) ::_exit(5);
    // A forked child of a threaded process ends with _exit and no joins: the threads it
    // started go with it, and nothing it inherited locked can hold it up.
    ::_exit(0);
  }
  int status = 0;
  pid_t reaped = 0;
  // WNOHANG returns 0 while the child is still running. 400 rounds of 50 ms make the limit of 20
  // s, after which the child is killed and reaped.
  for (int i = 0; i < 400 && reaped == 0; ++i) {
    reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (reaped == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "the second process did not finish within 20 s";
  }
  ASSERT_EQ(reaped, pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  const auto got = inbox.wait(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, 0x70007u);
  // The payload is the raw memory of an int32_t, so 0x11 arrives with its low byte first.
  EXPECT_EQ(got[0].data, (std::vector<uint8_t>{0x11, 0, 0, 0}));
  // The child has exited by now, so the value has to come from shared memory, where it outlives
  // the process that set it.
  int32_t mask = 0;
  int size = sizeof mask;
  ASSERT_EQ(ipc_vget(app, "EMMC_SD_MASK", 12, &mask, &size, nullptr), IPC_OK);
  EXPECT_EQ(mask, 0x11);
}

}  // namespace
}  // namespace rk::ipc
