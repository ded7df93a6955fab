// The AT command channel: the one open AT port of the LTE module, the thread that collects
// what the module sends, and the timed read that hands over a complete answer (one that has
// been silent for 20 ms).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "rk_at_transport.h"

namespace rk::modem {

constexpr size_t kAtLineBufSize = 512;
constexpr int64_t kAtSilenceUs = 20000;

// What the channel asks of the rest of the program; every member may stay empty.
struct AtChannelHooks {
  std::function<bool()> work_allowed;     // rk_app_while_flag: false ends every wait
  std::function<int()> mcu_module_reset;  // hard reset of the module through the MCU
  std::function<bool()> trace_enabled;    // AT trace of delivered answers (debug mode, not secure)
};

class AtChannel final : public AtTransport {
 public:
  AtChannel();
  ~AtChannel() override;
  AtChannel(const AtChannel&) = delete;
  AtChannel& operator=(const AtChannel&) = delete;

  void set_hooks(AtChannelHooks hooks);

  // AtTransport
  int ensure_open() override;
  int descriptor() const override { return fd_.load(); }
  int write_command(std::string_view bytes) override;
  std::string read_answer(int wait_ms) override;
  void close() override;
  void module_reset() override;
  int reset_count() const override { return reset_count_.load(); }
  std::recursive_mutex& exchange_mutex() override { return exchange_mu_; }
  void add_secret(std::string_view secret) override;
  std::string masked(std::string_view text) const override;

  // Opening step by step: initialise one path (open, configure, start the receiver).
  int init_port(const std::string& board_dev);
  static int open_port(const std::string& board_dev);
  // speed 115200/460800 (others leave it), flow N/H/S, data bits 5..8, stop bits 1/2, parity N/E/O/S.
  static int configure(int fd, int speed, char flow, int bits, int stop, char parity);

  // The timed read into a 513-byte destination; the number of characters delivered.
  int timed_read(std::span<char, kAtLineBufSize + 1> dst, int wait_ms);
  void clear_rx();

  bool receiver_running() const { return receiver_running_.load(); }
  bool module_resetting() const { return resetting_.load(); }
  const std::string& port_path() const { return path_; }
  // Thread id of the receive thread (for CPU accounting on the bench), 0 when none.
  int receiver_tid() const { return receiver_tid_.load(); }

 private:
  bool work_allowed() const;
  void start_receiver();
  void stop_receiver_and_close();
  void receive_loop(int fd, int wake_fd);
  void on_bytes(const char* data, size_t n);

  AtChannelHooks hooks_;
  std::recursive_mutex exchange_mu_;
  std::mutex state_mu_;  // fd_, the receiver thread and its wake-up descriptor
  std::atomic<int> fd_{-1};
  int wake_fd_ = -1;
  std::thread receiver_;
  std::atomic<bool> receiver_running_{false};
  std::atomic<bool> port_lost_{false};
  std::atomic<bool> resetting_{false};
  std::atomic<int> reset_count_{0};
  std::atomic<int> receiver_tid_{0};
  std::string path_;

  // Line buffer shared by the receiver (appends) and the timed read (copy and clear).
  mutable std::mutex rx_mu_;
  std::array<char, kAtLineBufSize> line_buf_{};
  size_t line_len_ = 0;
  std::atomic<size_t> published_len_{0};
  std::atomic<int64_t> last_recv_us_{0};

  mutable std::mutex secrets_mu_;
  std::vector<std::string> secrets_;
};

// The program's one AT channel.
AtChannel& at_channel();

}  // namespace rk::modem
