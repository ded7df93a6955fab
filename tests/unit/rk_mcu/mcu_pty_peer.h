// A scripted MCU on a pseudo-terminal for component tests of the link: its slave side is
// linked at <root>/dev/ttyS2, every request it receives is recorded and handed to the test's
// handler, whose byte strings are written back as the MCU's answer.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rk_test_board.h"

namespace rk::test {

using Bytes = std::vector<uint8_t>;

class PtyMcuPeer {
 public:
  // Answers to one request: each entry is written with its own write() call.
  using Handler = std::function<std::vector<Bytes>(const Bytes& request)>;

  PtyMcuPeer(const TempBoardRoot& board, Handler handler);
  ~PtyMcuPeer();
  PtyMcuPeer(const PtyMcuPeer&) = delete;
  PtyMcuPeer& operator=(const PtyMcuPeer&) = delete;

  // Unsolicited bytes from the MCU (a report, noise).
  void send(const Bytes& bytes);
  std::vector<Bytes> requests();
  // Waits (really, briefly) until at least n requests have arrived; false on time-out.
  bool wait_requests(size_t n, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

 private:
  void run();

  int master_ = -1;
  int slave_ = -1;  // held open so the terminal stays raw and alive between opens
  Handler handler_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Bytes> requests_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// "55 AA 01 04 ..." for failure messages.
std::string hex(const Bytes& b);

}  // namespace rk::test
