// A recorder-side test world: a private bus with this program registered as RKAPP and a
// recorder peer ("CARDV") that collects what it is sent, a fake status registry behind the
// hooks, a real-time channel that records, and a reader on the recorder's FIFO.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ipc.h"
#include "ipc_test_bus.h"
#include "rk_clock.h"
#include "rk_param_layout.h"
#include "rk_recorder_hooks.h"
#include "rk_rtos_channel.h"

namespace rk::test {

struct FakeRegistry {
  int startup_mode = 5;
  int poweron_type = 5;
  int media_status = 0;
  int g4_status = 0;
  int sd = 1;
  int emmc = 0;
  int pir_monitor = 0;
  int sync_mcu_time = 0;
  std::optional<int> auto_off;
  std::optional<int> watchdog;
  int luminance = 1000;
  int poweroff_requests = 0;
  int network_searches = 0;
  int small_thumbs = 0;
  std::vector<std::pair<std::string, std::string>> registered;  // (thumbnail, file)
  std::vector<std::pair<int, int>> mcu_writes;
  std::vector<std::string> zones;
  std::vector<std::string> at_sent;
};

class RecordingChannel : public recorder::RtosChannel {
 public:
  bool send(const recorder::RtosRecord& r) override {
    std::lock_guard<std::mutex> l(mu);
    ++attempts;
    if (!available) return false;
    records.push_back(r);
    return true;
  }
  std::mutex mu;
  bool available = true;
  int attempts = 0;
  std::vector<recorder::RtosRecord> records;
};

struct PeerMessage {
  uint32_t id;
  std::vector<uint8_t> data;
};

class RecorderWorld : public IpcBusTest {
 protected:
  RecorderWorld();
  ~RecorderWorld() override;

  RkCustomerParam& param();
  // Lines written into the recorder FIFO so far.
  std::vector<std::string> fifo_lines();
  // Messages the recorder peer received (waits until `count` arrived or the time is up).
  std::vector<PeerMessage> peer_messages(size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(2000));
  // Sets a recorder variable from the peer's side.
  void recorder_set(const char* name, const void* value, int len);
  void recorder_set_int(const char* name, int32_t v) { recorder_set(name, &v, sizeof v); }
  std::optional<int32_t> store_int(const char* name);

  platform::VirtualClock vclock;
  std::unique_ptr<platform::ScopedClock> clock_scope;
  FakeRegistry reg;
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();

 private:
  ipc::IpcContext* peer_ = nullptr;
  int fifo_fd_ = -1;
  std::string fifo_pending_;
  std::mutex peer_mu_;
  std::condition_variable peer_cv_;
  std::vector<PeerMessage> peer_got_;
};

}  // namespace rk::test
