/*
 * Plays the MCU's end of the serial line from a background thread. The thread polls the master
 * side, cuts the incoming bytes into requests by their length, passes each to the handler, records
 * it and writes the answers back. The mutex guards the request list, which the test's thread
 * reads, and the condition variable wakes a waiting test.
 */
#include "mcu_pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace rk::test {

PtyMcuPeer::PtyMcuPeer(const TempBoardRoot& board, Handler handler) : handler_(std::move(handler)) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("openpt");
  const std::string slave_name = ::ptsname(master_);
  slave_ = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
  if (slave_ < 0) throw std::runtime_error("open slave");
  // Raw mode turns off echo and newline translation, which would alter binary frames.
  struct termios tio {};
  ::tcgetattr(slave_, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(slave_, TCSANOW, &tio);
  std::filesystem::create_directories(board.real("/dev"));
  std::filesystem::create_symlink(slave_name, board.real("/dev/ttyS2"));
  // Started last, because run() uses the descriptor and the handler at once.
  thread_ = std::thread([this] { run(); });
}

PtyMcuPeer::~PtyMcuPeer() {
  stop_ = true;
  // The join comes before the closes, so the thread never polls a closed descriptor.
  thread_.join();
  ::close(slave_);
  ::close(master_);
}

void PtyMcuPeer::send(const Bytes& bytes) {
  if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("peer write");
  }
}

std::vector<Bytes> PtyMcuPeer::requests() {
  std::scoped_lock lock(mutex_);
  return requests_;
}

bool PtyMcuPeer::wait_requests(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void PtyMcuPeer::run() {
  Bytes pending;
  uint8_t chunk[256];
  while (!stop_) {
    struct pollfd p {master_, POLLIN, 0};
    // The 5 ms limit lets the loop notice stop_ on a silent line.
    if (::poll(&p, 1, 5) <= 0 || (p.revents & POLLIN) == 0) continue;
    const ssize_t n = ::read(master_, chunk, sizeof chunk);
    if (n <= 0) continue;
    pending.insert(pending.end(), chunk, chunk + n);
    // Split into the processor's frames: read 8 bytes, write and report ack 9, write-several
    // 2N + 8 (these tests send nothing else).
    while (pending.size() >= 4) {
      size_t len = 0;
      switch (pending[2]) {
        case 0x01: len = 8; break;
        // A count of 2 gives 2 * 2 + 8 = 12 bytes.
        case 0x04: len = 2u * pending[3] + 8u; break;
        default: len = 9; break;
      }
      // An incomplete request stays in pending until more bytes arrive.
      if (pending.size() < len) break;
      const Bytes request(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(len));
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(len));
      // The handler runs without the lock, and the request is recorded before any answer leaves,
      // so a test that has its answer finds the request in the list.
      const std::vector<Bytes> answers = handler_ ? handler_(request) : std::vector<Bytes>{};
      {
        std::scoped_lock lock(mutex_);
        requests_.push_back(request);
      }
      cv_.notify_all();
      for (const Bytes& a : answers) send(a);
    }
  }
}

std::string hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (uint8_t x : b) {
    std::snprintf(buf, sizeof buf, "%02X ", x);
    s += buf;
  }
  return s;
}

}  // namespace rk::test
