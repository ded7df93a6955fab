// POSIX shared-memory objects and the creation lock shared by every process on the bus.
// Under a board root the object names carry a tag derived from the root, so simulated
// boards on one host (and parallel tests) never see each other's objects; on the board the
// names are the plain ones the recorder uses.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rk::ipc {

// "/shmc_shared" on the board, "/shmc_shared.<root tag>" under a board root.
std::string shm_object_name(std::string_view base);

// A mapping of a named object. Move-only; unmaps (never unlinks) on destruction.
class ShmMapping {
 public:
  enum class OpenResult { created, attached, failed };

  ShmMapping() = default;
  ~ShmMapping();
  ShmMapping(ShmMapping&& other) noexcept;
  ShmMapping& operator=(ShmMapping&& other) noexcept;
  ShmMapping(const ShmMapping&) = delete;
  ShmMapping& operator=(const ShmMapping&) = delete;

  // Creates the object with `size` bytes (zero-filled) or attaches to an existing one,
  // which must be exactly that size. mode: permission bits for a new object.
  OpenResult open_or_create(std::string_view base_name, size_t size, unsigned mode);
  // Attaches to an existing object; its size is read from the object.
  bool attach(std::string_view base_name);

  uint8_t* data() const { return base_; }
  size_t size() const { return size_; }
  bool valid() const { return base_ != nullptr; }

 private:
  void reset();
  uint8_t* base_ = nullptr;
  size_t size_ = 0;
};

// Removes a named object (tests, and a tool that resets the bus). 0 or -1.
int shm_object_unlink(std::string_view base_name);

// The exclusive creation lock on "/tmp/ipcl.lock" (through the board root), held for the
// object's lifetime.
class CreationLock {
 public:
  CreationLock();
  ~CreationLock();
  CreationLock(const CreationLock&) = delete;
  CreationLock& operator=(const CreationLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Locks that live in shared memory and are shared by every process attached to it.
void init_process_shared_rwlock(pthread_rwlock_t* lock);
// Robust mutex: locking one whose holder died (EOWNERDEAD) marks it consistent and takes it.
void init_process_shared_mutex(pthread_mutex_t* mutex);
// pthread_mutex_lock with that recovery; 0 when the lock is held.
int lock_process_shared_mutex(pthread_mutex_t* mutex);

}  // namespace rk::ipc
