// The serial link to the MCU: one receive thread reads the line, splits it into frames and
// hands each to its consumer (the waiting requester, the report handler, the firmware
// transfer); requests are synchronous and serialised, one in flight at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "rk_mcu_edition.h"
#include "rk_mcu_frame.h"
#include "rk_mcu_frame_splitter.h"
#include "rk_mcu_port.h"

namespace rk::mcu {

struct LinkOptions {
  std::string device = "/dev/ttyS2";
  int baud = 115200;
  // The requester gives the MCU about 1 s (101 polls of 10 ms) to acknowledge.
  std::chrono::milliseconds ack_timeout{1010};
  // Attempts of a write-several frame.
  int many_attempts = 2;
};

// Frames of at most kMaxFrame bytes, with their combined size bounded by the same figure,
// as the acknowledgement and firmware-transfer buffers are.
class BoundedFrameBuffer {
 public:
  explicit BoundedFrameBuffer(size_t capacity = kMaxFrame) : capacity_(capacity) {}
  // False (nothing stored) when the frame does not fit.
  bool add(Frame f);
  void clear() {
    frames_.clear();
    used_ = 0;
  }
  bool empty() const { return frames_.empty(); }
  // Removes and returns the first frame with the given command.
  std::optional<Frame> take(uint8_t command);
  std::optional<Frame> take_first();
  bool has(uint8_t command) const;

 private:
  size_t capacity_;
  size_t used_ = 0;
  std::vector<Frame> frames_;
};

class McuLink : public RegisterPort {
 public:
  // Called from the receive thread with a report the application must hear about. It must
  // not make MCU requests itself (their answers come through the same thread): it hands the
  // work on, as the app message queue does.
  using ReportListener = std::function<void(RegValue report)>;

  explicit McuLink(const EditionPolicy& policy = kMqttPolicy, LinkOptions options = {});
  ~McuLink() override;
  McuLink(const McuLink&) = delete;
  McuLink& operator=(const McuLink&) = delete;

  // Opens the line (when closed) and starts the receive thread (when stopped). The thread
  // runs even when the line could not be opened: a later write-several reopens it.
  // 0, or -1 when the line could not be opened.
  int start();
  void stop();
  bool running() const { return running_.load(); }

  int open_line();
  void close_line();
  int fd() const { return fd_.load(); }

  // Writes a whole frame; on error closes the line and returns -1.
  int write_frame(std::span<const uint8_t> frame);

  int read_register(uint8_t reg) override;
  int write_register(uint8_t reg, uint8_t value) override;
  int write_registers(std::span<const RegValue> pairs) override;

  void set_report_listener(ReportListener listener);
  // Source of the current power-on type, for the repeated-mode-report rule.
  void set_poweron_type_source(std::function<unsigned()> source);

  // Firmware-transfer hand-over: replies 0xEC/0xEE/0xEF land here for the transfer task.
  std::optional<Frame> take_firmware_reply();
  std::optional<Frame> wait_firmware_reply(std::chrono::milliseconds timeout);

  const EditionPolicy& policy() const { return policy_; }

  // Counters for tests and diagnostics.
  unsigned repeated_mode_reports() const { return repeated_mode_reports_.load(); }
  unsigned dropped_frames() const { return dropped_frames_.load(); }

 private:
  void receive_loop();
  void dispatch(Frame frame);
  void handle_report(const Frame& frame);
  void reset_acks();
  // Sends `request` and waits for a frame with the expected command; nullopt on time-out.
  std::optional<Frame> exchange(std::span<const uint8_t> request, uint8_t expect);
  int write_one_by_one(std::span<const RegValue> pairs);
  int write_many_frame(std::span<const RegValue> pairs);
  void note_drop(const char* what, size_t bytes);
  // Tells the receive thread to look again: stop requested, or the line opened or closed.
  void wake_receiver();

  const EditionPolicy policy_;
  const LinkOptions options_;

  std::atomic<int> fd_{-1};
  // Bumped at every open and close, so the receive thread takes up the current line.
  std::atomic<unsigned> line_generation_{0};
  int wake_fd_ = -1;  // eventfd: the receive thread sleeps on it and the line, nothing else
  std::shared_mutex fd_mutex_;  // shared: using the descriptor; exclusive: opening/closing
  std::mutex write_mutex_;      // one frame on the line at a time (requests and report acks)
  std::mutex request_mutex_;    // one request in flight

  std::mutex ack_mutex_;
  std::condition_variable ack_cv_;
  BoundedFrameBuffer acks_;

  std::mutex fw_mutex_;
  std::condition_variable fw_cv_;
  BoundedFrameBuffer fw_replies_;

  std::mutex listener_mutex_;
  ReportListener listener_;
  std::function<unsigned()> poweron_type_source_;

  FrameSplitter splitter_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_requested_{false};
  std::thread thread_;
  std::atomic<unsigned> repeated_mode_reports_{0};
  std::atomic<unsigned> dropped_frames_{0};
};

}  // namespace rk::mcu
