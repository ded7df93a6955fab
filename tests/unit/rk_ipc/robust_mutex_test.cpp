// The locks the recorder and this program share: a process that dies holding one must not
// leave the other waiting for ever.
#include <gtest/gtest.h>
#include <cstdlib>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ipc_shm_object.h"

namespace {

TEST(RobustSharedMutex, HolderThatDiesLeavesTheLockToTheNextProcess) {
  // qemu-user does not hand the robust futex list to the kernel, so a dead holder is never
  // reported there; the armhf test preset says when it runs under qemu.
  if (std::getenv("RK_UNDER_QEMU") != nullptr) GTEST_SKIP() << "robust futexes need a real kernel";
  void* mem = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  auto* m = static_cast<pthread_mutex_t*>(mem);
  rk::ipc::init_process_shared_mutex(m);

  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    pthread_mutex_lock(m);
    _exit(0);  // dies with the lock held, as a crashed recorder would
  }
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);

  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 5;
  // The plain timed lock sees the dead owner instead of waiting out the deadline.
  EXPECT_EQ(pthread_mutex_timedlock(m, &deadline), EOWNERDEAD);
  pthread_mutex_consistent(m);
  pthread_mutex_unlock(m);

  // And the helper the stores use recovers by itself; the lock stays usable afterwards.
  const pid_t second = fork();
  ASSERT_GE(second, 0);
  if (second == 0) {
    pthread_mutex_lock(m);
    _exit(0);
  }
  ASSERT_EQ(waitpid(second, &status, 0), second);
  EXPECT_EQ(rk::ipc::lock_process_shared_mutex(m), 0);
  EXPECT_EQ(pthread_mutex_unlock(m), 0);
  EXPECT_EQ(rk::ipc::lock_process_shared_mutex(m), 0);
  EXPECT_EQ(pthread_mutex_unlock(m), 0);
  munmap(mem, sizeof(pthread_mutex_t));
}

}  // namespace
