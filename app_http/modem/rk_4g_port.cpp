// The AT port primitives of trailcam-http: one descriptor for the program, timed reads
// bounded to the caller's buffer.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "rk_4g_internal.h"
#include "rk_clock.h"
#include "rk_log.h"
#include "rk_serial.h"

namespace {

// Opens, writes, reads and closes the two serial ports, the module's AT port and the MCU's,
// through shared helpers that work on a slot holding descriptor and lock. The public functions
// only choose the slot, the baud rate and the read limit. A port must be opened before use, since
// reads and writes on a closed slot return -1. On top sits the AtIo object the dialogues talk
// through, which can be swapped for a scripted one.
struct PortSlot {
  std::mutex mu;
  // -1 means closed; every helper tests this under the lock.
  int fd = -1;
  std::string path;
};
PortSlot& port_slot() {
  static PortSlot slot;
  return slot;
}
PortSlot& uart_slot() {
  static PortSlot slot;
  return slot;
}

int open_slot(PortSlot& slot, const char* path, int baud) {
  if (!path) {
    RK_LOGE("pointer[%s] is NULL\n", "path");
    return -1;
  }
  std::lock_guard<std::mutex> lock(slot.mu);
  // A second open is refused instead of replacing the descriptor, which would leak the first one.
  if (slot.fd >= 0) {
    RK_LOGE("[%s] has already inited!!!\n", path);
    return -1;
  }
  const int fd = rk::platform::open_serial(path, baud, true);
  if (fd < 0) {
    RK_LOGE("open %s failed: %s\n", path, std::strerror(errno));
    return -1;
  }
  ::tcflush(fd, TCIFLUSH);
  // Stored only after the input flush, so no reader gets bytes that were queued before the open.
  slot.fd = fd;
  slot.path = path;
  return 0;
}

int write_slot(PortSlot& slot, const char* data, size_t length) {
  // Held for the whole loop, so two commands cannot mix when one needs several writes.
  std::lock_guard<std::mutex> lock(slot.mu);
  if (slot.fd < 0 || (!data && length)) return -1;
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(slot.fd, data + done, length - done);
    if (n > 0) {
      // A short write continues where it stopped: with 6 of 10 bytes taken, the next call sends 4
      // from offset 6.
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A full output queue gets 100 ms to drain; if it does not, the rest is flushed and the write
    // fails.
    if (n < 0 && errno == EAGAIN) {
      pollfd p{slot.fd, POLLOUT, 0};
      if (::poll(&p, 1, 100) > 0) continue;
    }
    ::tcflush(slot.fd, TCOFLUSH);
    RK_LOGE("write fail!\n");
    return -1;
  }
  return 0;
}

// Up to `tries` waits of 10 ms for input, then one read of what is there.
int read_slot(PortSlot& slot, char* buffer, size_t size, int wait, size_t max_bytes) {
  if (!buffer || size == 0) return -1;
  buffer[0] = '\0';
  if (wait <= 0) return 0;
  rk::platform::clock().sleep_ms(wait);
  int fd;
  {
    // Only the copy of the descriptor is locked, so a write can go ahead while this read waits.
    std::lock_guard<std::mutex> lock(slot.mu);
    fd = slot.fd;
  }
  if (fd < 0) return -1;
  // One byte stays free for the NUL: a buffer of 581 with a limit of 580 reads up to 580.
  const size_t cap = std::min(size - 1, max_bytes);
  // Here `wait` is a count, not milliseconds: 200 means the 200 ms sleep above plus up to 200
  // polls of 10 ms, about 2.2 s in silence.
  for (int i = 0; i < wait; ++i) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 10);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return -1;
    if (ready == 0) continue;
    const ssize_t n = ::read(fd, buffer, cap);
    // Input that vanished or an interrupted read counts as "nothing came", not as a port error.
    if (n < 0) return (errno == EAGAIN || errno == EINTR) ? 0 : -1;
    buffer[n] = '\0';
    return static_cast<int>(n);
  }
  return 0;
}

int close_slot(PortSlot& slot) {
  std::lock_guard<std::mutex> lock(slot.mu);
  if (slot.fd < 0) return 0;
  for (int i = 0; i < 10; ++i) {
    if (::close(slot.fd) == 0 || errno == EBADF) {
      slot.fd = -1;
      return 0;
    }
    rk::platform::clock().sleep_ms(100);
  }
  RK_LOGE("Close USB File Failed.\n");
  // The slot is given up even after ten failed closes, so a later open is not refused as already
  // inited.
  slot.fd = -1;
  return -1;
}

}  // namespace

int rk_hal_ttyusb_init(const char* path) { return open_slot(port_slot(), path, 460800); }
int rk_hal_ttyusb_write(const char* data, size_t length) { return write_slot(port_slot(), data, length); }
int rk_hal_ttyusb_read(char* buffer, size_t size, int wait) {
  return read_slot(port_slot(), buffer, size, wait, kRkTtyReadMax);
}
int rk_hal_ttyusb_deinit() { return close_slot(port_slot()); }
bool rk_hal_ttyusb_is_open() {
  std::lock_guard<std::mutex> lock(port_slot().mu);
  return port_slot().fd >= 0;
}

// Makes at most two waits of `timeout_s` each, so 3 s can take about 6 s. Silence also returns 0,
// so the caller has to check `length` or the text.
int rk_hal_ttyusb_read_optimize(RkTtyReadRequest* request) {
  if (!request || !request->buffer || request->size == 0) return -1;
  request->length = 0;
  request->buffer[0] = '\0';
  int fd;
  {
    std::lock_guard<std::mutex> lock(port_slot().mu);
    fd = port_slot().fd;
  }
  if (fd < 0) return -1;
  rk::platform::clock().sleep_ms(20);
  const auto stop_seen = [&] {
    // Searches everything collected so far, so an "OK" split into "O" and "K" over the two reads
    // is still found.
    const std::string_view text(request->buffer, request->length);
    return (request->stop_text1 && *request->stop_text1 && rk::at::has(text, request->stop_text1)) ||
           (request->stop_text2 && *request->stop_text2 && rk::at::has(text, request->stop_text2)) ||
           (request->target_length && request->length >= request->target_length);
  };
  // Stops while one byte is left for the NUL.
  for (int round = 0; round < 2 && request->length + 1 < request->size; ++round) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, std::max(0, request->timeout_s) * 1000);
    if (ready < 0) {
      RK_LOGE("select data fail!\n");
      return -1;
    }
    if (ready == 0) continue;
    const ssize_t n = ::read(fd, request->buffer + request->length, request->size - 1 - request->length);
    if (n > 0) request->length += static_cast<size_t>(n);
    request->buffer[request->length] = '\0';
    if (stop_seen()) break;
  }
  return 0;
}

// The MCU's serial port of this edition.
int rk_hal_uart_init(const char* path) { return open_slot(uart_slot(), path, 115200); }
int rk_hal_uart_write(const char* data, size_t length) { return write_slot(uart_slot(), data, length); }
// Same timing as the AT port, but one read may take up to 4096 bytes.
int rk_hal_uart_read(char* buffer, size_t size, int wait) { return read_slot(uart_slot(), buffer, size, wait, 4096); }
int rk_hal_uart_deinit() { return close_slot(uart_slot()); }

namespace rk::http_modem {
namespace {

class RealAtIo final : public AtIo {
 public:
  int write(std::string_view bytes) override { return rk_hal_ttyusb_write(bytes.data(), bytes.size()); }
  std::string read(int wait_ms) override {
    char buf[kRkTtyReadMax + 1];
    const int n = rk_hal_ttyusb_read(buf, sizeof buf, wait_ms);
    // An error and silence both become "", so users of AtIo cannot tell them apart.
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
};

std::atomic<AtIo*> g_io{nullptr};

}  // namespace

AtIo& at_io() {
  static RealAtIo real;
  AtIo* io = g_io.load();
  return io ? *io : real;
}
// Only the pointer is kept, so the object must outlive its use; at_io() goes back to the real port
// on nullptr.
void install_at_io(AtIo* io) { g_io.store(io); }

}  // namespace rk::http_modem
