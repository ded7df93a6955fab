// A file descriptor that closes itself.
#pragma once

#include <unistd.h>

namespace rk::platform {

// Sole owner of a descriptor, a negative value meaning none; copying is deleted because two owners
// would close the same number twice.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

}  // namespace rk::platform
