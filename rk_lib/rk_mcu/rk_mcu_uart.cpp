/*
 * Offers the MCU link as plain functions with int results, in three groups. The first works on the
 * one shared McuLink, which link() creates on first use. The second encodes frames into a caller's
 * buffer, and the third checks received frames; neither of these touches the link. Register
 * numbers and values given as int are range-checked before they are narrowed to bytes, since 256
 * would otherwise turn into register 0.
 */
#include "rk_mcu_uart.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "rk_log.h"
#include "rk_serial.h"

namespace rk::mcu {
namespace {

constexpr const char* kDevice = "/dev/ttyS2";

// Guards only the pointer g_link, not the work done through the reference that link() hands out.
std::mutex g_link_mutex;
std::unique_ptr<McuLink> g_link;

// The cast through uint8_t matters where char is signed: a byte 200 is held there as -56 and
// becomes 200 again. Both arrays must hold at least n entries.
std::vector<RegValue> to_pairs(const char* regs, const char* values, size_t n) {
  std::vector<RegValue> pairs;
  pairs.reserve(n);
  for (size_t i = 0; i < n; ++i) pairs.push_back({static_cast<uint8_t>(regs[i]), static_cast<uint8_t>(values[i])});
  return pairs;
}

// A frame that does not fit is refused whole, never cut short, so a result above 0 means a
// complete frame in out.
int copy_out(const Frame& f, uint8_t* out, size_t cap) {
  if (out == nullptr || f.size() > cap) return -1;
  std::memcpy(out, f.data(), f.size());
  return static_cast<int>(f.size());
}

bool valid_reg(int reg) { return reg >= 0 && reg <= 255; }

}  // namespace

// The policy is taken once, at creation; a later change of edition reaches the link only after
// reset_link(). That call also ends the life of the object, so no thread may still use an earlier
// reference then.
McuLink& link() {
  std::scoped_lock lock(g_link_mutex);
  if (!g_link) g_link = std::make_unique<McuLink>(current_policy(), LinkOptions{});
  return *g_link;
}

void reset_link() {
  std::unique_ptr<McuLink> old;
  {
    // Only the pointer moves under the lock. Joining a thread while holding the mutex would
    // deadlock if that thread were itself waiting in link().
    std::scoped_lock lock(g_link_mutex);
    old = std::move(g_link);
  }
  // Destroyed outside the lock: it joins the receive thread.
}

}  // namespace rk::mcu

using rk::mcu::link;

int rk_commu_mcu_interface_init(int baud, unsigned flow, unsigned dataBits, int stopBits, unsigned parity) {
  // These three checks only sort out the error messages. Settings of 7 data bits, 'E' and 2 stop
  // bits pass them all and are still refused by the 8N1 test further down.
  if (dataBits < 5 || dataBits > 8) {
    RK_LOGE("Unsupported data size/n");
    return -1;
  }
  switch (parity) {
    case 'n': case 'N': case 'e': case 'E': case 'o': case 'O': case 's': case 'S': break;
    default:
      RK_LOGE("Unsupported parity/n");
      return -1;
  }
  if (stopBits != 1 && stopBits != 2) {
    RK_LOGE("Unsupported stop bits/n");
    return -1;
  }
  // The serial seam configures raw 8N1 without flow control, which is all the MCU speaks.
  const bool plain_8n1 = dataBits == 8 && (parity == 'n' || parity == 'N') && stopBits == 1 &&
                         (flow == 'n' || flow == 'N');
  if (!plain_8n1 || (baud != 115200 && baud != 460800)) {
    RK_LOGE("com set error!/n");
    return -1;
  }
  const int fd = rk::platform::open_serial(rk::mcu::kDevice, baud, true);
  if (fd < 0) {
    RK_LOGE("Open %s error!\n", rk::mcu::kDevice);
    return -1;
  }
  ::close(fd);  // open_serial has applied the settings and flushed the input
  return 0;
}

int rk_commu_mcu_open() { return link().open_line(); }
void rk_commu_mcu_close() { link().close_line(); }
int rk_commu_mcu_fd_get() { return link().fd(); }

int rk_commu_write(const void* data, int len) {
  // The sign is tested before the cast to size_t, where a negative length would become a huge one.
  if (data == nullptr || len <= 0 || static_cast<size_t>(len) > rk::mcu::kMaxFrame) return -1;
  return link().write_frame(std::span<const uint8_t>(static_cast<const uint8_t*>(data), static_cast<size_t>(len)));
}

int rk_commu_read(void* buf, int size) {
  const int fd = link().fd();
  if (buf == nullptr || size <= 0 || fd < 0) return -1;
  const ssize_t n = ::read(fd, buf, static_cast<size_t>(size));
  // No data waiting counts as 0 bytes rather than an error, so a caller may simply try again.
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
  return static_cast<int>(n);
}

int rk_commu_mcu_task_start() {
  rk_commu_mcu_interface_init(115200, 'N', 8, 1, 'N');
  return link().start();
}

void rk_commu_mcu_task_stop() { link().stop(); }
int rk_commu_mcu_task_running() { return link().running() ? 0 : 1; }
int rk_mcu_init() { return rk_commu_mcu_task_start(); }

int rk_commu_get_mcu(int reg) {
  if (!rk::mcu::valid_reg(reg)) return -1;
  return link().read_register(static_cast<uint8_t>(reg));
}

int rk_commu_set_mcu(int reg, int value) {
  if (!rk::mcu::valid_reg(reg) || value < 0 || value > 255) return -1;
  return link().write_register(static_cast<uint8_t>(reg), static_cast<uint8_t>(value));
}

int rk_commu_set_mcu_many(const char* regs, const char* values, unsigned* count) {
  // The count is only read, never written back. Zero is refused here, while rk_set_mcu_reg_many
  // leaves that case to the encoder.
  if (regs == nullptr || values == nullptr || count == nullptr || *count == 0 || *count > rk::mcu::kMaxPairs) return -1;
  const auto pairs = rk::mcu::to_pairs(regs, values, *count);
  return link().write_registers(pairs);
}

int rk_get_mcu_reg(uint8_t* out, size_t cap, int reg) {
  if (!rk::mcu::valid_reg(reg)) return -1;
  return rk::mcu::copy_out(rk::mcu::encode_read(static_cast<uint8_t>(reg)), out, cap);
}

int rk_set_mcu_reg(uint8_t* out, size_t cap, int reg, int value) {
  if (!rk::mcu::valid_reg(reg) || value < 0 || value > 255) return -1;
  return rk::mcu::copy_out(rk::mcu::encode_write(static_cast<uint8_t>(reg), static_cast<uint8_t>(value)), out, cap);
}

int rk_set_mcu_reg_many(uint8_t* out, size_t cap, const char* regs, const char* values, unsigned count) {
  if (regs == nullptr || values == nullptr || count > rk::mcu::kMaxPairs) return -1;
  const auto pairs = rk::mcu::to_pairs(regs, values, count);
  const auto frame = rk::mcu::encode_write_many(pairs);
  // The encoder may return no frame, which is reported with the same -1 as a buffer that is too
  // small.
  return frame ? rk::mcu::copy_out(*frame, out, cap) : -1;
}

int rk_getRegFromMcu_ack(uint8_t* out, size_t cap, int reg, int value) {
  if (!rk::mcu::valid_reg(reg) || value < 0 || value > 255) return -1;
  return rk::mcu::copy_out(rk::mcu::encode_report_ack(static_cast<uint8_t>(reg), static_cast<uint8_t>(value)), out, cap);
}

namespace {

// Yields a pair only when the command is the expected one and the frame check passes, so the
// answer to a write cannot be taken for the answer to a read.
std::optional<rk::mcu::RegValue> checked_reg_value(const uint8_t* frame, size_t len, uint8_t command) {
  if (frame == nullptr) return std::nullopt;
  const std::span<const uint8_t> f(frame, len);
  if (rk::mcu::frame_command(f) != command || !rk::mcu::check_frame(f).ok()) return std::nullopt;
  return rk::mcu::frame_reg_value(f);
}

}  // namespace

int rk_get_mcu_reg_ack_depack(const uint8_t* frame, size_t len, int reg) {
  const auto rv = checked_reg_value(frame, len, static_cast<uint8_t>(rk::mcu::Command::read));
  // The register must match too; otherwise a reply about another register would be returned as
  // this one's value.
  if (!rv || rv->reg != reg) return -1;
  return rv->value;
}

// The answer has to echo both register and value: after writing 5 to register 21, a frame carrying
// 21 and 4 gives -1.
int rk_set_mcu_reg_ack_depack(const uint8_t* frame, size_t len, int reg, int value) {
  const auto rv = checked_reg_value(frame, len, static_cast<uint8_t>(rk::mcu::Command::write));
  return rv && rv->reg == reg && rv->value == value ? 0 : -1;
}

int rk_get_mcu_reg_ack_depack_many(const uint8_t* frame, size_t len, char* regs, char* values, size_t cap) {
  if (frame == nullptr || regs == nullptr || values == nullptr) return -1;
  const std::span<const uint8_t> f(frame, len);
  if (!rk::mcu::check_frame(f).ok()) return -1;
  const auto pairs = rk::mcu::frame_pairs(f);
  // The size is compared before the first copy, so on failure the caller's arrays stay untouched.
  if (!pairs || pairs->size() > cap) return -1;
  for (size_t i = 0; i < pairs->size(); ++i) {
    regs[i] = static_cast<char>((*pairs)[i].reg);
    // Values above 127 look negative where char is signed, so callers need to cast back to
    // uint8_t: -56 stands for 200.
    values[i] = static_cast<char>((*pairs)[i].value);
  }
  return static_cast<int>(pairs->size());
}

int rk_getRegFromMcu_depack(const uint8_t* frame, size_t len, int* reg, int* value) {
  if (reg == nullptr || value == nullptr || frame == nullptr) return -1;
  const std::span<const uint8_t> f(frame, len);
  const uint8_t cmd = rk::mcu::frame_command(f);
  if (cmd != static_cast<uint8_t>(rk::mcu::Command::report) && cmd != static_cast<uint8_t>(rk::mcu::Command::report_alt)) {
    return -1;
  }
  // The command was just read from this same frame, so its comparison inside holds and what
  // remains is the frame check and the extraction of the pair. The outputs are written only after
  // this succeeds.
  const auto rv = checked_reg_value(frame, len, cmd);
  if (!rv) return -1;
  *reg = rv->reg;
  *value = rv->value;
  return 0;
}
