/*
 * Maps named shared-memory objects, serialises their creation between processes and sets up the
 * locks that live inside them. ShmMapping owns one mapping: open_or_create makes or joins an
 * object of a known size, while attach takes whatever size it finds. Both drop the previous
 * mapping first and leave the object empty on failure. CreationLock is a file lock that callers
 * hold around creation, and the mutex helpers let a lock in shared memory outlive a holder that
 * died.
 */
#include "ipc_shm_object.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "rk_board_root.h"
#include "rk_files.h"
#include "shmc/lookup3.h"

namespace rk::ipc {

std::string shm_object_name(std::string_view base) {
  std::string name = "/";
  name.append(base);
  const std::string& root = rk::platform::board_root();
  if (!root.empty()) {
    char tag[16];
    // The root is hashed rather than appended because it is a path, and a shared-memory name
    // should hold no slash after the first.
    std::snprintf(tag, sizeof tag, ".%08x", hashlittle(root.data(), root.size(), 0x524b4950u));
    name.append(tag);
  }
  return name;
}

ShmMapping::~ShmMapping() { reset(); }

// The source is emptied so that only one object ever unmaps the region.
ShmMapping::ShmMapping(ShmMapping&& other) noexcept : base_(other.base_), size_(other.size_) {
  other.base_ = nullptr;
  other.size_ = 0;
}

ShmMapping& ShmMapping::operator=(ShmMapping&& other) noexcept {
  if (this != &other) {
    reset();
    base_ = other.base_;
    size_ = other.size_;
    other.base_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

void ShmMapping::reset() {
  if (base_ != nullptr) ::munmap(base_, size_);
  base_ = nullptr;
  size_ = 0;
}

namespace {

uint8_t* map_fd(int fd, size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
}

}  // namespace

// Exclusive creation tells the creator from a process that joins: only the creator sets mode and
// size, and only it unlinks the name again when a later step fails.
ShmMapping::OpenResult ShmMapping::open_or_create(std::string_view base_name, size_t size, unsigned mode) {
  reset();
  const std::string name = shm_object_name(base_name);
  bool created = true;
  int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
  }
  if (fd < 0) return OpenResult::failed;
  if (created) {
    ::fchmod(fd, static_cast<mode_t>(mode));  // the umask must not narrow what the peer needs
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
      ::close(fd);
      ::shm_unlink(name.c_str());
      return OpenResult::failed;
    }
  } else {
    struct stat st {};
    // The exact size is required because the caller computes its layout from it. An object whose
    // creator has not yet sized it shows 0 bytes and is refused here for any nonzero size.
    if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) != static_cast<uint64_t>(size)) {
      ::close(fd);
      return OpenResult::failed;
    }
  }
  // The mapping stays valid after the descriptor is closed, so the descriptor is not kept.
  base_ = map_fd(fd, size);
  ::close(fd);
  if (base_ == nullptr) {
    if (created) ::shm_unlink(name.c_str());
    return OpenResult::failed;
  }
  size_ = size;
  return created ? OpenResult::created : OpenResult::attached;
}

bool ShmMapping::attach(std::string_view base_name) {
  reset();
  const std::string name = shm_object_name(base_name);
  const int fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
    ::close(fd);
    return false;
  }
  const auto size = static_cast<size_t>(st.st_size);
  base_ = map_fd(fd, size);
  ::close(fd);
  if (base_ == nullptr) return false;
  size_ = size;
  return true;
}

int shm_object_unlink(std::string_view base_name) {
  return ::shm_unlink(shm_object_name(base_name).c_str()) == 0 ? 0 : -1;
}

// A failure leaves fd_ at -1 without any lock, so callers must check held(). Each object opens the
// file anew, and flock belongs to that open, so two threads of one process exclude each other as
// well.
CreationLock::CreationLock() {
  rk::platform::make_dirs("/tmp");
  const std::string path = rk::platform::board_path("/tmp/ipcl.lock");
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  // A signal can interrupt the wait; only EINTR is retried.
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
}

CreationLock::~CreationLock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

void init_process_shared_rwlock(pthread_rwlock_t* lock) {
  pthread_rwlockattr_t rwa;
  pthread_rwlockattr_init(&rwa);
  pthread_rwlockattr_setpshared(&rwa, PTHREAD_PROCESS_SHARED);
  pthread_rwlock_init(lock, &rwa);
  pthread_rwlockattr_destroy(&rwa);
}

void init_process_shared_mutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t ma;
  pthread_mutexattr_init(&ma);
  pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
  // Robust: a process that dies holding it (a crashed recorder) must not hang the others.
  pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(mutex, &ma);
  pthread_mutexattr_destroy(&ma);
}

// Returns 0 with the mutex held, also after a takeover. On any other result the mutex is not held
// and must not be unlocked.
int lock_process_shared_mutex(pthread_mutex_t* mutex) {
  const int rc = pthread_mutex_lock(mutex);
  if (rc == EOWNERDEAD) {
    // The holder died inside its critical section. What it guarded is a cache and slot
    // bookkeeping that the next writer overwrites, so the lock is taken over.
    pthread_mutex_consistent(mutex);
    return 0;
  }
  return rc;
}

}  // namespace rk::ipc
