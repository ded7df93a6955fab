// The shared key/value store: replace and delete semantics, bounds, LRU eviction exactly at
// the memory limit, a second process attached to the same store, and a process that dies
// holding the store's lock.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ipc_shm_object.h"
#include "rk_test_board.h"
#include "shmc/shmc.h"

namespace rk::ipc {
namespace {

std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

class ShmcTest : public rk::test::BoardRootTest {
 protected:
  ~ShmcTest() override { shm_object_unlink("shmc_t"); }

  ShmcStore open_store(const ShmcAttributes& a = {}) {
    ShmcStore s;
    CreationLock lock;
    EXPECT_EQ(s.open("shmc_t", a), SHMC_SUCCESS);
    return s;
  }

  static std::string get_text(ShmcStore& s, const std::string& key, int* rc = nullptr) {
    std::vector<uint8_t> out;
    const int r = s.get(key, out);
    if (rc != nullptr) *rc = r;
    return std::string(out.begin(), out.end());
  }
};

TEST_F(ShmcTest, ClassSizesStartAt48AndGrowByTheFactor) {
  EXPECT_EQ(shmc_class_sizes(ShmcAttributes{}), (std::vector<uint32_t>{48, 192, 768, 3072, 12288, 49152, 51200}));
}

TEST_F(ShmcTest, SetGetReplaceRemove) {
  ShmcStore s = open_store();
  EXPECT_TRUE(s.created());
  EXPECT_EQ(s.set("RTOS_ST_MODE", bytes("five")), SHMC_SUCCESS);
  EXPECT_EQ(get_text(s, "RTOS_ST_MODE"), "five");

  // A set under an existing key replaces the value (also across size classes).
  const std::string big(3000, 'x');
  EXPECT_EQ(s.set("RTOS_ST_MODE", bytes(big)), SHMC_SUCCESS);
  EXPECT_EQ(get_text(s, "RTOS_ST_MODE"), big);
  EXPECT_EQ(s.stats().items, 1u);

  EXPECT_EQ(s.remove("RTOS_ST_MODE"), SHMC_SUCCESS);
  int rc = 0;
  get_text(s, "RTOS_ST_MODE", &rc);
  EXPECT_EQ(rc, SHMC_KEY_NOT_FOUND);
  EXPECT_EQ(s.remove("RTOS_ST_MODE"), SHMC_KEY_NOT_FOUND);
  EXPECT_EQ(s.stats().items, 0u);
}

TEST_F(ShmcTest, KeysThatShareABucketStayApart) {
  ShmcAttributes a;
  a.hash_buckets = 1;  // every key in one chain
  ShmcStore s = open_store(a);
  for (int i = 0; i < 20; ++i) ASSERT_EQ(s.set("k" + std::to_string(i), bytes("v" + std::to_string(i))), SHMC_SUCCESS);
  ASSERT_EQ(s.remove("k7"), SHMC_SUCCESS);
  for (int i = 0; i < 20; ++i) {
    int rc = 0;
    const std::string v = get_text(s, "k" + std::to_string(i), &rc);
    EXPECT_EQ(rc, i == 7 ? SHMC_KEY_NOT_FOUND : SHMC_SUCCESS) << i;
    if (i != 7) {
      EXPECT_EQ(v, "v" + std::to_string(i));
    }
  }
  EXPECT_GE(s.stats().longest_chain, 20u);
}

TEST_F(ShmcTest, BoundsOfKeysValuesAndBuffers) {
  ShmcStore s = open_store();
  EXPECT_EQ(s.set("", bytes("x")), SHMC_USER_SPACE);
  EXPECT_EQ(s.set(std::string(251, 'k'), bytes("x")), SHMC_USER_SPACE);
  // Largest item: header + key + value at most 51200 bytes.
  const std::string key = "CAP_FILENAME";
  EXPECT_EQ(s.set(key, bytes(std::string(51200 - 36 - key.size(), 'a'))), SHMC_SUCCESS);
  EXPECT_EQ(s.set(key, bytes(std::string(51200 - 36 - key.size() + 1, 'a'))), SHMC_TOO_LARGE);

  ASSERT_EQ(s.set("EMMC_SD_MASK", bytes("12345678")), SHMC_SUCCESS);
  uint8_t small[4] = {9, 9, 9, 9};
  size_t len = 0;
  EXPECT_EQ(s.get("EMMC_SD_MASK", small, &len), SHMC_USER_SPACE);
  EXPECT_EQ(len, 8u);
  EXPECT_EQ(small[0], 9);  // a buffer that is too small stays untouched
}

TEST_F(ShmcTest, EvictsOnlyAtTheMemoryLimitAndOnlyTheLeastRecent) {
  ShmcStore s = open_store();
  // Keys "k00000".."k10921": 36 + 6 + 6 bytes, all in the 48-byte class.
  const uint32_t capacity = 524288 / 48;
  auto key = [](uint32_t i) {
    char k[8];
    std::snprintf(k, sizeof k, "k%05u", i);
    return std::string(k);
  };
  for (uint32_t i = 0; i < capacity; ++i) ASSERT_EQ(s.set(key(i), bytes("v12345")), SHMC_SUCCESS) << i;
  EXPECT_EQ(s.stats().items, capacity);
  EXPECT_LE(s.stats().bytes_used, 524288u);
  EXPECT_GT(s.stats().bytes_used + 48u, 524288u);
  int rc = 0;
  get_text(s, key(0), &rc);  // nothing was evicted on the way; key 0 is now the most recent
  ASSERT_EQ(rc, SHMC_SUCCESS);

  ASSERT_EQ(s.set("newest", bytes("v12345")), SHMC_SUCCESS);
  get_text(s, key(1), &rc);
  EXPECT_EQ(rc, SHMC_KEY_NOT_FOUND);  // the least recently used one made room
  get_text(s, key(0), &rc);
  EXPECT_EQ(rc, SHMC_SUCCESS);
  get_text(s, "newest", &rc);
  EXPECT_EQ(rc, SHMC_SUCCESS);
  EXPECT_EQ(s.stats().items, capacity);
}

TEST_F(ShmcTest, FullStoreWithoutEvictionRefuses) {
  ShmcAttributes a;
  a.evict = 0;
  a.mem_limit = 51200;
  ShmcStore s = open_store(a);
  uint32_t stored = 0;
  while (s.set("k" + std::to_string(stored), bytes("v")) == SHMC_SUCCESS) ++stored;
  EXPECT_EQ(stored, 51200u / 48u);
  EXPECT_EQ(s.set("another", bytes("v")), SHMC_OUT_OF_MEMORY);
}

TEST_F(ShmcTest, WrongMagicIsAVersionConflict) {
  {
    ShmcStore s = open_store();
  }
  ShmMapping m;
  ASSERT_TRUE(m.attach("shmc_t"));
  std::memcpy(m.data(), "\x01\x02\x03\x04", 4);
  ShmcStore again;
  EXPECT_EQ(again.open("shmc_t", ShmcAttributes{}), SHMC_VERSION_CONFLICT);
}

TEST_F(ShmcTest, ErrorTexts) {
  EXPECT_STREQ(shmc_strerror(SHMC_KEY_EXISTS), "key already exit");
  EXPECT_STREQ(shmc_strerror(SHMC_VERSION_CONFLICT), "shmc version conflict");
  EXPECT_STREQ(shmc_strerror(42), "unknow shmc error");
}

TEST_F(ShmcTest, SecondProcessSeesTheFirstOnesValuesAndViceVersa) {
  ShmcStore s = open_store();
  ASSERT_EQ(s.set("PWR_PERCENT_VALUE", bytes("87")), SHMC_SUCCESS);

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ShmcStore child;
    int code = 0;
    {
      CreationLock lock;
      if (child.open("shmc_t", ShmcAttributes{}) != SHMC_SUCCESS || child.created()) code = 2;
    }
    std::vector<uint8_t> v;
    if (code == 0 && (child.get("PWR_PERCENT_VALUE", v) != SHMC_SUCCESS || std::string(v.begin(), v.end()) != "87")) {
      code = 3;
    }
    if (code == 0 && child.set("RECORD_STATUS", bytes("1")) != SHMC_SUCCESS) code = 4;
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(get_text(s, "RECORD_STATUS"), "1");
}

// Two ways a recorder dies inside the store: by the layout alone (the lock at offset 56 of
// the object, taken with plain pthread calls) and through the store's own entry.
enum class Death { lock_at_offset_56, inside_hold_lock };

class ShmcDeadHolderTest : public ShmcTest, public ::testing::WithParamInterface<Death> {};

TEST_P(ShmcDeadHolderTest, StoreStaysUsableAndDropsWhatTheHolderMayHaveTorn) {
  // qemu-user keeps no robust futex list, so a dead holder is never reported there.
  if (std::getenv("RK_UNDER_QEMU") != nullptr) GTEST_SKIP() << "robust futexes need a real kernel";
  ShmcStore s = open_store();
  ASSERT_EQ(s.set("RTOS_ST_MODE", bytes("5")), SHMC_SUCCESS);

  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    if (GetParam() == Death::lock_at_offset_56) {
      ShmMapping m;
      if (!m.attach("shmc_t")) ::_exit(2);
      // The store keeps its lock at offset 56, aligned for a mutex in the mapping.
      pthread_mutex_lock(static_cast<pthread_mutex_t*>(static_cast<void*>(m.data() + 56)));
      ::_exit(0);
    }
    ShmcStore child;
    if (child.open("shmc_t", ShmcAttributes{}) != SHMC_SUCCESS) ::_exit(2);
    child.hold_lock([] { ::raise(SIGKILL); });
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) >= 2) << "the holder never held the lock";

  // A hang here is the fault; the watchdog turns it into a failure instead of a stuck run.
  ::alarm(30);
  EXPECT_EQ(s.set("RECORD_STATUS", bytes("1")), SHMC_SUCCESS);
  int rc = 0;
  EXPECT_EQ(get_text(s, "RTOS_ST_MODE", &rc), "");
  EXPECT_EQ(rc, SHMC_KEY_NOT_FOUND);
  EXPECT_EQ(get_text(s, "RECORD_STATUS"), "1");
  EXPECT_EQ(s.stats().items, 1u);
  // The lock is an ordinary one again: a second process gets in at once.
  const pid_t next = ::fork();
  ASSERT_GE(next, 0);
  if (next == 0) {
    ShmcStore child;
    std::vector<uint8_t> v;
    ::_exit(child.open("shmc_t", ShmcAttributes{}) == SHMC_SUCCESS && child.get("RECORD_STATUS", v) == SHMC_SUCCESS ? 0 : 1);
  }
  ASSERT_EQ(::waitpid(next, &status, 0), next);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::alarm(0);
}

INSTANTIATE_TEST_SUITE_P(Shmc, ShmcDeadHolderTest, ::testing::Values(Death::lock_at_offset_56, Death::inside_hold_lock));

}  // namespace
}  // namespace rk::ipc
