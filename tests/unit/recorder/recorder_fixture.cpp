/*
 * Builds the surroundings a recorder test runs in and takes them down again. The constructor
 * resets shared state, points the program's hooks at the fake registry, opens the program's end of
 * the bus and then a second end that plays the recorder, and last a named pipe for reading. Hooks
 * write straight into the registry, while bus messages arrive through a callback and are passed to
 * the test under a mutex. The destructor removes the hooks, because they point into the fixture.
 */
#include "recorder_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "rk_board.h"
#include "rk_capture.h"
#include "rk_ipc.h"
#include "rk_param.h"

namespace rk::test {

RecorderWorld::RecorderWorld() {
  // Installed first, so that the set-up below already runs on virtual time.
  clock_scope = std::make_unique<platform::ScopedClock>(vclock);
  param::reset_for_tests();
  recorder::reset_capture_state();
  recorder::install_rtos_channel(channel);

  recorder::RecorderHooks h;
  FakeRegistry* r = &reg;
  h.startup_mode = [r] { return r->startup_mode; };
  h.poweron_type = [r] { return r->poweron_type; };
  h.media_status = [r] { return r->media_status; };
  h.set_media_status = [r](int v) { r->media_status = v; };
  h.g4_status = [r] { return r->g4_status; };
  h.sd_companion = [r] { return r->sd; };
  h.set_sd_companion = [r](int v) { r->sd = v; };
  h.emmc_companion = [r] { return r->emmc; };
  h.set_emmc_companion = [r](int v) { r->emmc = v; };
  h.set_pir_monitor_flag = [r](int v) { r->pir_monitor = v; };
  h.set_sync_mcu_time = [r](int v) { r->sync_mcu_time = v; };
  h.set_auto_poweroff_count = [r](int v) { r->auto_off = v; };
  h.register_for_send = [r](const std::string& t, const std::string& f) { r->registered.emplace_back(t, f); };
  h.build_small_thumbnails = [r] { ++r->small_thumbs; };
  h.start_network_search = [r] { ++r->network_searches; };
  h.request_poweroff = [r] { ++r->poweroff_requests; };
  h.mcu_watchdog_set = [r](int t) {
    r->watchdog = t;
    return 0;
  };
  h.mcu_luminance = [r] { return r->luminance; };
  // The 0 returned here is what the mcuw rows expect to see printed as "ret:0".
  h.mcu_write = [r](int reg_no, int v) {
    r->mcu_writes.emplace_back(reg_no, v);
    return 0;
  };
  // Register 4 reads 0x45, which is the 69 expected by the mcur row.
  h.mcu_read = [](int reg_no) { return reg_no == 4 ? 0x45 : 7; };
  h.at_write_read = [r](const std::string& cmd, std::string* reply) {
    r->at_sent.push_back(cmd);
    *reply = "\r\nOK\r\n";
    return true;
  };
  h.set_time_zone = [r](const std::string& z) {
    r->zones.push_back(z);
    return 0;
  };
  recorder::install_hooks(std::move(h));

  // The program's own callback is left empty here; tests that need the real one call
  // rk_ipc_callback themselves.
  EXPECT_EQ(rk_ipc_init_with(attr(), [](const ipc::IpcMsg*, const void*, int) {}), 0);
  const ipc::IpcAttr a = attr();
  auto cb = [this](const ipc::IpcMsg& m, const uint8_t* d, size_t n) {
    // The bytes are copied under the lock, and waiting tests are then woken to count again.
    std::lock_guard<std::mutex> l(peer_mu_);
    peer_got_.push_back({m.id, std::vector<uint8_t>(d, d + n)});
    peer_cv_.notify_all();
  };
  EXPECT_EQ(ipc::ipc_init("CARDV", 5, &a, cb, &peer_), ipc::IPC_OK);
  if (peer_ != nullptr) ipc::ipc_recv_thread_start(peer_);

  ::mkdir(board.real("/tmp").c_str(), 0755);
  ::mkfifo(board.real("/tmp/cardv_fifo").c_str(), 0600);
  // Without O_NONBLOCK this open would wait until something opened the pipe for writing.
  fifo_fd_ = ::open(board.real("/tmp/cardv_fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// The peer is shut down while its mutex and message list still exist, as members are destroyed
// only after this body has run.
RecorderWorld::~RecorderWorld() {
  if (fifo_fd_ >= 0) ::close(fifo_fd_);
  ipc::ipc_deinit(peer_);
  recorder::install_hooks({});
  recorder::install_rtos_channel(nullptr);
  rk_ipc_deinit();
}

RkCustomerParam& RecorderWorld::param() { return *rk_get_rokan_param(); }

// Drains the pipe into fifo_pending_, which is never trimmed, so each call returns all lines since
// the start. A last line without its newline is held back until the rest arrives.
std::vector<std::string> RecorderWorld::fifo_lines() {
  char buf[512];
  ssize_t n;
  while (fifo_fd_ >= 0 && (n = ::read(fifo_fd_, buf, sizeof buf)) > 0) fifo_pending_.append(buf, static_cast<size_t>(n));
  std::vector<std::string> lines;
  size_t start = 0, pos;
  while ((pos = fifo_pending_.find('\n', start)) != std::string::npos) {
    lines.push_back(fifo_pending_.substr(start, pos - start));
    start = pos + 1;
  }
  return lines;
}

// Returns a copy of everything received so far. That can be more than count, or fewer when the
// time runs out, so callers must check the size.
std::vector<PeerMessage> RecorderWorld::peer_messages(size_t count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> l(peer_mu_);
  peer_cv_.wait_for(l, limit, [&] { return peer_got_.size() >= count; });
  return peer_got_;
}

// A failed assert leaves only this helper; the calling test goes on. The name's length is passed
// without its terminator.
void RecorderWorld::recorder_set(const char* name, const void* value, int len) {
  ASSERT_EQ(ipc::ipc_set(peer_, name, static_cast<int>(std::strlen(name)), value, len, 0), ipc::IPC_OK);
}

// A failed lookup gives nullopt, which keeps a missing variable apart from a stored 0.
std::optional<int32_t> RecorderWorld::store_int(const char* name) {
  int32_t v = 0;
  int size = sizeof v;
  if (ipc::ipc_vget(peer_, name, static_cast<int>(std::strlen(name)), &v, &size, nullptr) != ipc::IPC_OK) return std::nullopt;
  return v;
}

}  // namespace rk::test
