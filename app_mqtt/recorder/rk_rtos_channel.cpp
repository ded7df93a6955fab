/*
 * Builds fixed-size command records and hands them to the capture pipeline. rk_rtos_cmd_set()
 * picks the builder for the command, then sends the finished record through the channel in force,
 * retrying under a lock. The default channel is created on first use and opens the device anew for
 * each attempt. Two mutexes are used: one guards the channel pointer, the other keeps sends apart.
 */
#include "rk_rtos_channel.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "rk_board_root.h"
#include "rk_clock.h"
#include "rk_log.h"
#include "rk_param.h"

namespace rk::recorder {
namespace {

constexpr unsigned long kMsysRequest = 0x5398;

// Lowest byte first, whatever the CPU's byte order: 0x12345678 is stored as 78 56 34 12.
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

class MsysChannel : public RtosChannel {
 public:
  bool send(const RtosRecord& record) override {
    if (!rk::platform::under_board_root()) {
      const int fd = ::open("/dev/msys", O_RDONLY | O_SYNC | O_CLOEXEC);
      // On the board the result reflects the open alone; the ioctl's return value is not passed
      // on.
      if (fd < 0) return false;
      ::ioctl(fd, kMsysRequest, record.data());
      ::close(fd);
      return true;
    }
    // Simulated board: the recorder simulator reads whole records from a FIFO. Without a
    // reader the open fails, as a missing driver would.
    const std::string path = rk::platform::board_path("/dev/msys");
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::write(fd, record.data(), record.size());
    ::close(fd);
    // The reader expects whole records, so a partial write is reported as a failure.
    return n == static_cast<ssize_t>(record.size());
  }
};

std::mutex g_channel_mu;
std::shared_ptr<RtosChannel> g_channel;

std::mutex g_send_lock;  // RtosSendlock: one record at a time through the driver

}  // namespace

RtosRecord rtos_capture_record(int mode, const RkCustomerParam* p, int64_t now_sec) {
  RtosRecord r{};
  r[0] = RTOS_CMD_CAPTURE;
  if (p == nullptr) return r;
  r[1] = static_cast<uint8_t>(mode);
  const bool burst = mode == 1 || mode == 2 || mode == 5 || mode == 6;
  // With Multishot 3, mode 1 asks for 3 shots and mode 3 for 1.
  r[2] = burst ? p->Multishot : 1;
  r[3] = p->MultishotInterval;
  r[4] = p->VideoLenth;
  r[5] = p->ImgSize;
  r[6] = p->VideoSize;
  r[7] = p->VideoLenth;
  r[8] = 0;
  // The time fills bytes 9 to 12; the bytes after it stay zero from the initialisation.
  put_le32(&r[9], static_cast<uint32_t>(now_sec));
  return r;
}

// Any non-zero night value becomes 1. Without a value byte 1 stays 0, the same bytes as for night
// 0.
RtosRecord rtos_daynight_record(int night, bool with_value) {
  RtosRecord r{};
  r[0] = RTOS_CMD_DAYNIGHT;
  if (with_value) r[1] = night != 0 ? 1 : 0;
  return r;
}

RtosRecord rtos_standby_record(int value) {
  RtosRecord r{};
  r[0] = RTOS_CMD_SENSOR_STANDBY;
  r[1] = static_cast<uint8_t>(value);
  return r;
}

// The lock covers only the lookup. The reference is used after it is released, so the channel must
// not be replaced while a send is running.
RtosChannel& rtos_channel() {
  std::lock_guard<std::mutex> l(g_channel_mu);
  if (!g_channel) g_channel = std::make_shared<MsysChannel>();
  return *g_channel;
}

void install_rtos_channel(std::shared_ptr<RtosChannel> channel) {
  std::lock_guard<std::mutex> l(g_channel_mu);
  g_channel = std::move(channel);
}

}  // namespace rk::recorder

int rk_rtos_cmd_set(unsigned cmd, const char* params) {
  using namespace rk::recorder;
  RK_LOGD("cmd:%u \n", cmd);
  RtosRecord record{};
  switch (cmd) {
    case RTOS_CMD_CAPTURE:
      // Null params also pass a null parameter block, which makes the builder stop after the
      // command byte. The time is taken once here, so retries send the same record.
      record = rtos_capture_record(params ? params[0] : 0, params ? rk_get_rokan_param() : nullptr,
                                   rk::platform::clock().wall_now().sec);
      break;
    case RTOS_CMD_DAYNIGHT:
      record = rtos_daynight_record(params ? params[0] : 0, params != nullptr);
      break;
    case RTOS_CMD_SENSOR_STANDBY:
      record = rtos_standby_record(params ? params[0] : 0);
      break;
    default:
      // Other commands carry no arguments: params is ignored and only the low 8 bits of cmd are
      // kept.
      record[0] = static_cast<uint8_t>(cmd);
      break;
  }
  std::lock_guard<std::mutex> l(g_send_lock);
  // The lock is held across the retries, so with ten failures other senders wait about 200 ms.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (rtos_channel().send(record)) return 1;
    RK_ERROR("open /dev/msys failed!!\n");
    rk::platform::clock().sleep_ms(20);
  }
  return -1;
}
