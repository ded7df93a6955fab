/*
 * Exchanges fixed-size records with the real-time side: a status record is read and decoded into
 * RtosData, and a command record is built from a number and its parameters and sent. Both go
 * through dual_os_device(), which creates the default device on first use unless one was
 * installed. Failed exchanges are retried after 20 ms sleeps, so callers can block for a while
 * before they get -1.
 */
#include "rk_rtos_data.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "rk_log.h"
#include "rk_platform.h"

namespace rk::http {
namespace {

constexpr unsigned long kIoctlData = 0x5397;
constexpr unsigned long kIoctlCmd = 0x5398;

class BoardDevice : public DualOsDevice {
 public:
  bool read_data(std::array<uint8_t, kRtosDataSize>& out) override {
    const int fd = ::open("/dev/msys", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    ::ioctl(fd, kIoctlData, out.data());
    ::close(fd);
    return true;
  }
  bool send_command(const std::array<uint8_t, kRtosCmdSize>& record) override {
    const int fd = ::open("/dev/msys", O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    // A refused ioctl counts as a failure like a failed open, so the caller retries both.
    const int rc = ::ioctl(fd, kIoctlCmd, record.data());
    ::close(fd);
    return rc >= 0;
  }
};

class HostDevice : public DualOsDevice {
 public:
  bool read_data(std::array<uint8_t, kRtosDataSize>& out) override {
    auto raw = rk::platform::read_file("/proc/dualos/rtosdata", 4096);
    if (!raw) return false;
    // Zeroing first makes the missing tail of a short file read as 0: with 20 bytes the battery at
    // 16..19 is intact and the temperature at 24 is 0. Bytes past 48 are dropped.
    out.fill(0);
    std::memcpy(out.data(), raw->data(), std::min(raw->size(), out.size()));
    return true;
  }
  bool send_command(const std::array<uint8_t, kRtosCmdSize>& record) override {
    const std::string path = rk::platform::board_path("/proc/dualos/rtoscmd");
    // Appending keeps all commands in the order sent, each 265 bytes after the one before.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
    ::close(fd);
    return ok;
  }
};

std::mutex gDeviceMutex;
std::shared_ptr<DualOsDevice> gDevice;

// Little-endian, assembled byte by byte so that neither alignment nor host byte order matters: 57
// 00 00 00 (hex) gives 87.
uint32_t u32(std::span<const uint8_t> s, size_t at) {
  return static_cast<uint32_t>(s[at]) | static_cast<uint32_t>(s[at + 1]) << 8 | static_cast<uint32_t>(s[at + 2]) << 16 |
         static_cast<uint32_t>(s[at + 3]) << 24;
}
uint16_t u16(std::span<const uint8_t> s, size_t at) { return static_cast<uint16_t>(s[at] | s[at + 1] << 8); }

}  // namespace

RtosData parse_rtos_data(std::span<const uint8_t, kRtosDataSize> raw) {
  RtosData d;
  d.poweron_type = u32(raw, 4);
  d.word12 = u32(raw, 12);
  d.battery_percent = static_cast<int32_t>(u32(raw, 16));
  d.temperature = static_cast<int32_t>(u32(raw, 24));
  d.mcu_version = u16(raw, 28);
  d.mcu_subversion = raw[30];
  // The six values fill the record's end exactly: the last, i = 5, takes bytes 46 and 47.
  for (int i = 0; i < 6; ++i) d.poweron_time[i] = u16(raw, 36 + 2 * static_cast<size_t>(i));
  return d;
}

DualOsDevice& dual_os_device() {
  std::lock_guard lock(gDeviceMutex);
  // Also true after nullptr was installed, so the next call picks the default again.
  if (!gDevice) {
    if (rk::platform::under_board_root()) gDevice = std::make_shared<HostDevice>();
    else gDevice = std::make_shared<BoardDevice>();
  }
  return *gDevice;
}

void install_dual_os_device(std::shared_ptr<DualOsDevice> device) {
  std::lock_guard lock(gDeviceMutex);
  gDevice = std::move(device);
}

}  // namespace rk::http

int rk_sys_rtosdata_get(rk::http::RtosData* data) {
  if (data == nullptr) {
    RK_FILE_LOGE("pointer[%s] is NULL\n", "pstRtosData");
    return -1;
  }
  *data = {};
  // The caller's data is already zeroed, so after a failure it holds zeros, not old values;
  // start-up goes on with them.
  std::array<uint8_t, rk::http::kRtosDataSize> raw{};
  // Blocks for about 2 s (100 times 20 ms) before giving up.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (rk::http::dual_os_device().read_data(raw)) {
      *data = rk::http::parse_rtos_data(raw);
      return 0;
    }
    RK_FILE_LOGE("open /dev/msys failed!!\n");
    rk::platform::clock().sleep_ms(20);
  }
  return -1;
}

int rk_sys_rtoscmd_set(int command, const uint8_t* params, size_t len) {
  if (command < 1 || command > 9) {
    RK_FILE_LOGE("Parameter[%d] out of normal range [%d,%d)!!!\n", command, 1, 9);
    return -1;
  }
  std::array<uint8_t, rk::http::kRtosCmdSize> record{};
  record[0] = static_cast<uint8_t>(command);
  // Parameters beyond 264 bytes are cut off; bytes not given stay zero.
  if (params != nullptr) std::memcpy(&record[1], params, std::min(len, record.size() - 1));
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (rk::http::dual_os_device().send_command(record)) return 0;
    RK_FILE_LOGE("%s open /dev/msys failed!!\n", __func__);
    rk::platform::clock().sleep_ms(20);
  }
  return -1;
}

int rk_sys_rtoscmd_clock(int year, int month, int day, int hour, int minute, int second) {
  // The year travels as one byte counted from 2000: 2025 is sent as 25.
  const uint8_t p[6] = {static_cast<uint8_t>(year - 2000), static_cast<uint8_t>(month), static_cast<uint8_t>(day),
                        static_cast<uint8_t>(hour), static_cast<uint8_t>(minute), static_cast<uint8_t>(second)};
  RK_FILE_LOGI("%d-%d-%d %d:%d:%d\n", year, month, day, hour, minute, second);
  return rk_sys_rtoscmd_set(4, p, sizeof p);
}
