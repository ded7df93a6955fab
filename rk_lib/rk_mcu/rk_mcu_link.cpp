/*
 * Runs the serial conversation with the MCU: one receive thread reads and sorts incoming frames
 * while callers send requests and wait for acknowledgements. Bytes pass through the splitter to
 * dispatch, which answers reports itself and queues firmware replies and acknowledgements in
 * separate buffers, each with its own lock and condition variable. Requests are serialised by
 * request_mutex_, so one acknowledgement is awaited at a time. Opening or closing the line raises
 * line_generation_ and wakes the thread, which then renews its own descriptor. Requests need the
 * thread running, since nothing else delivers their acknowledgements.
 */
#include "rk_mcu_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "rk_clock.h"
#include "rk_log.h"
#include "rk_log_hooks.h"
#include "rk_serial.h"
#include "rk_thread.h"

namespace rk::mcu {
namespace {

constexpr uint8_t kModeRegister = 4;
constexpr size_t kReadChunk = 32;
// Longest a frame may take to leave when the line is congested.
constexpr int kWriteStallMs = 200;

// trailcam-http reports link trouble on the console with short fixed texts.
void console(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 255 characters is cut off by vsnprintf.
void console(const char* fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  rk::log::console_write(text);
}

// Both report commands are handled alike, and both are answered with command 0x05 by
// encode_report_ack.
bool is_report(uint8_t cmd) {
  return cmd == static_cast<uint8_t>(Command::report) || cmd == static_cast<uint8_t>(Command::report_alt);
}

bool is_firmware_reply(uint8_t cmd) {
  return cmd == static_cast<uint8_t>(Command::fw_reply_ec) || cmd == static_cast<uint8_t>(Command::fw_reply_ee) ||
         cmd == static_cast<uint8_t>(Command::fw_reply_ef);
}

const char* drop_text(DropReason r) {
  switch (r) {
    case DropReason::overflow: return "receive buffer full";
    case DropReason::too_long: return "frame too long";
    case DropReason::bad_trailer: return "frame without trailer";
    case DropReason::false_start: return "false frame start";
  }
  return "?";
}

}  // namespace

// ---- BoundedFrameBuffer ----

bool BoundedFrameBuffer::add(Frame f) {
  // used_ must never exceed capacity_, or this subtraction would go wrong. A refused frame is
  // lost, because it was passed by value.
  if (f.size() > capacity_ - used_) return false;
  used_ += f.size();
  frames_.push_back(std::move(f));
  return true;
}

std::optional<Frame> BoundedFrameBuffer::take(uint8_t command) {
  for (auto it = frames_.begin(); it != frames_.end(); ++it) {
    if (frame_command(*it) == command) {
      // The frame is moved out before the erase invalidates the iterator, so the bytes to give
      // back are counted from f.
      Frame f = std::move(*it);
      frames_.erase(it);
      used_ -= f.size();
      return f;
    }
  }
  return std::nullopt;
}

std::optional<Frame> BoundedFrameBuffer::take_first() {
  if (frames_.empty()) return std::nullopt;
  Frame f = std::move(frames_.front());
  frames_.erase(frames_.begin());
  used_ -= f.size();
  return f;
}

bool BoundedFrameBuffer::has(uint8_t command) const {
  for (const Frame& f : frames_) {
    if (frame_command(f) == command) return true;
  }
  return false;
}

// ---- McuLink ----

McuLink::McuLink(const EditionPolicy& policy, LinkOptions options)
    : policy_(policy),
      options_(std::move(options)),
      splitter_(4 * kMaxFrame, [this](DropReason r, size_t n) { note_drop(drop_text(r), n); }) {
  // Non-blocking, so neither a wake nor the read that clears it can stall a thread.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

McuLink::~McuLink() {
  // The thread must be joined before wake_fd_ is closed, because it polls that descriptor and
  // stop() itself writes to it.
  stop();
  close_line();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void McuLink::wake_receiver() {
  // An eventfd takes 8-byte writes and adds them up, so several wakes before the next read merge
  // into one.
  const uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
}

void McuLink::note_drop(const char* what, size_t bytes) {
  // Counts drop events rather than bytes: 40 bytes discarded at once add 1.
  dropped_frames_.fetch_add(1);
  RK_LOGW("drop %zu bytes: %s\n", bytes, what);
}

int McuLink::open_line() {
  std::unique_lock lock(fd_mutex_);
  // Opening an open line succeeds without touching the descriptor or the generation.
  if (fd_.load() >= 0) return 0;
  const int fd = rk::platform::open_serial(options_.device, options_.baud, true);
  if (fd < 0) {
    RK_LOGE("Open %s error!\n", options_.device.c_str());
    return -1;
  }
  fd_.store(fd);
  line_generation_.fetch_add(1);
  // Released before the wake so that the receive thread, which takes this lock to copy the
  // descriptor, need not wait for it.
  lock.unlock();
  wake_receiver();
  RK_LOGD("Open %s success!\n", options_.device.c_str());
  return 0;
}

void McuLink::close_line() {
  {
    // The exclusive lock waits for a writer holding the shared one, so the descriptor is never
    // closed, and its number reused, in the middle of a frame.
    std::unique_lock lock(fd_mutex_);
    const int fd = fd_.exchange(-1);
    if (fd < 0) return;
    ::close(fd);
    line_generation_.fetch_add(1);
  }
  wake_receiver();
}

int McuLink::write_frame(std::span<const uint8_t> frame) {
  bool failed = false;
  {
    // Requests come from callers and report acknowledgements from the receive thread; this lock
    // keeps their bytes from interleaving. The shared lock below only keeps the descriptor open.
    std::scoped_lock wlock(write_mutex_);
    std::shared_lock lock(fd_mutex_);
    const int fd = fd_.load();
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < frame.size()) {
      const ssize_t n = ::write(fd, frame.data() + done, frame.size() - done);
      if (n > 0) {
        // A write may accept only part of the frame; the loop carries on from done.
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        struct pollfd p {fd, POLLOUT, 0};
        // The 200 ms limit covers each stall separately and starts afresh after a partial write. A
        // timeout counts as a failed write.
        if (::poll(&p, 1, kWriteStallMs) > 0) continue;
      }
      failed = true;
      break;
    }
  }
  // Handled outside the block above because close_line takes fd_mutex_ exclusively and would
  // deadlock against this thread's own shared lock.
  if (failed) {
    RK_LOGE("%s write error!\n", options_.device.c_str());
    close_line();
    return -1;
  }
  return 0;
}

int McuLink::start() {
  // The thread starts even when opening fails: it sleeps on the wake event until a later open_line
  // succeeds. The caller still gets the -1.
  const int opened = open_line();
  if (!running_.load()) {
    // The splitter belongs to the receive thread; it is only touched while none runs.
    splitter_.clear();
    // Cleared before the thread exists, since stop() leaves it set and the loop would end at once.
    stop_requested_.store(false);
    running_.store(true);
    thread_ = std::thread([this] { receive_loop(); });
    RK_LOGI("start...\r\n");
  }
  return opened;
}

// The flag is set before the wake so that the woken loop sees it. Must not be called from the
// report listener, which runs on the receive thread: a thread cannot join itself.
void McuLink::stop() {
  stop_requested_.store(true);
  wake_receiver();
  if (thread_.joinable()) thread_.join();
  running_.store(false);
}

void McuLink::set_report_listener(ReportListener listener) {
  std::scoped_lock lock(listener_mutex_);
  listener_ = std::move(listener);
}

void McuLink::set_poweron_type_source(std::function<unsigned()> source) {
  std::scoped_lock lock(listener_mutex_);
  poweron_type_source_ = std::move(source);
}

void McuLink::receive_loop() {
  rk::platform::name_this_thread("rk_mcu_recv");
  uint8_t chunk[kReadChunk];
  // The thread reads its own duplicate of the line's descriptor, so it can sleep without
  // holding the descriptor lock: it wakes for bytes, or for the wake event (stop, or the
  // line opened or closed), never on a timer.
  int line = -1;
  unsigned generation = ~0u;
  while (!stop_requested_.load()) {
    // Compares generations rather than descriptors, because a reopened line can get the same
    // number while the duplicate still refers to the old one.
    if (generation != line_generation_.load()) {
      if (line >= 0) ::close(line);
      std::shared_lock lock(fd_mutex_);
      // Read again under the lock, so that the generation and the descriptor copied next belong
      // together.
      generation = line_generation_.load();
      const int fd = fd_.load();
      line = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    }
    struct pollfd p[2] = {{wake_fd_, POLLIN, 0}, {line, POLLIN, 0}};
    const int ready = ::poll(p, line >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      RK_LOGE("receive wait failed: %d\n", errno);
      break;
    }
    if ((p[0].revents & POLLIN) != 0) {
      uint64_t count = 0;
      (void)!::read(wake_fd_, &count, sizeof count);
      // Goes back to recheck the stop flag and the generation before using the line. Bytes already
      // waiting are not lost, since poll reports them again.
      continue;
    }
    if (line < 0 || p[1].revents == 0) continue;
    ssize_t n = -1;
    if ((p[1].revents & POLLIN) != 0) n = ::read(line, chunk, sizeof chunk);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      // Hang-up or error: wait for the line to be opened again rather than spin on it.
      ::close(line);
      // The generation is left as it is, so no new duplicate is made until the line is really
      // closed or opened; meanwhile only the wake event is polled.
      line = -1;
      continue;
    }
    // A chunk can hold part of a frame or several. next() is called until it has nothing more,
    // because a complete frame left behind would wait for the next bytes to arrive.
    splitter_.push(std::span<const uint8_t>(chunk, static_cast<size_t>(n)));
    while (auto frame = splitter_.next()) dispatch(std::move(*frame));
  }
  if (line >= 0) ::close(line);
}

// Runs on the receive thread. A refusal is only logged, so the request that caused it still waits
// out its full timeout.
void McuLink::dispatch(Frame frame) {
  const uint8_t cmd = frame_command(frame);
  if (cmd == static_cast<uint8_t>(Command::refusal)) {
    RK_LOGD("MCU refused a request\n");
    return;
  }
  if (is_report(cmd)) {
    handle_report(frame);
    return;
  }
  if (is_firmware_reply(cmd)) {
    // Taken before the move, because the frame is empty of meaning afterwards and note_drop needs
    // its size.
    const size_t size = frame.size();
    bool stored = false;
    {
      std::scoped_lock lock(fw_mutex_);
      stored = fw_replies_.add(std::move(frame));
    }
    if (stored) {
      fw_cv_.notify_all();
    } else {
      note_drop("firmware-transfer buffer full", size);
    }
    return;
  }
  // Any other command lands here, whether or not a request is waiting; exchange picks out the one
  // it expects and discards the rest.
  const size_t size = frame.size();
  bool stored = false;
  {
    std::scoped_lock lock(ack_mutex_);
    stored = acks_.add(std::move(frame));
  }
  if (stored) {
    ack_cv_.notify_all();
  } else {
    note_drop("acknowledgement buffer full", size);
  }
}

void McuLink::handle_report(const Frame& frame) {
  const FrameCheck check = check_frame(frame);
  const auto rv = frame_reg_value(frame);
  if (policy_.edition == Edition::mqtt) RK_LOGD("cmd:0x05\n");
  if (!check.ok() || !rv) {
    // A corrupt report is never acted on; the MCU sends it again when it gets no ack.
    RK_LOGE("crc error\r\n");
    RK_LOGE("0x05 error\r\n");
    return;
  }
  ReportListener listener;
  std::function<unsigned()> poweron_type;
  {
    // The callbacks are copied and then run without the lock, so they may replace themselves
    // without deadlock. A listener just replaced may still be called once more.
    std::scoped_lock lock(listener_mutex_);
    listener = listener_;
    poweron_type = poweron_type_source_;
  }

  bool acknowledge = true;
  if (policy_.edition == Edition::http) {
    RK_LOGD("MCU send 0x05, reg_value[%d,%d]\n\n", rv->reg, rv->value);
  } else {
    RK_LOGD("r_addr[%d]:%d\n", rv->reg, rv->value);
  }
  if (policy_.ack_repeated_mode_report_once && rv->reg == kModeRegister && poweron_type) {
    const unsigned type = poweron_type();
    // With power-on type 5, the first report of register 4 = 5 is acknowledged and the next is
    // not. Type 1 and value 3 are always acknowledged and do not advance the counter.
    if (rv->value == type && type != 1 && rv->value != 3) {
      // The MCU repeats this report until it is acknowledged once; later copies in the same
      // run are left unanswered, as its firmware expects.
      acknowledge = repeated_mode_reports_.fetch_add(1) == 0;
    }
  }
  if (acknowledge) write_frame(encode_report_ack(rv->reg, rv->value));
  // Called after the acknowledgement, so a slow listener does not delay it, and also for repeats
  // left unanswered. A listener must not issue register requests: it occupies the thread that
  // would deliver their acknowledgement, so they would time out.
  if (listener && (policy_.notify_every_report || rv->reg == kModeRegister)) listener(*rv);
}

void McuLink::reset_acks() {
  std::scoped_lock lock(ack_mutex_);
  acks_.clear();
}

// The caller must hold request_mutex_, since acks_ is emptied at both ends. nullopt means a failed
// write as well as a timeout, and callers report both as a timeout. Only the command is matched
// here; comparing registers is left to the caller.
std::optional<Frame> McuLink::exchange(std::span<const uint8_t> request, uint8_t expect) {
  // Must come before the write: clearing afterwards could discard an acknowledgement that arrived
  // quickly.
  reset_acks();
  if (write_frame(request) != 0) return std::nullopt;
  std::unique_lock lock(ack_mutex_);
  std::optional<Frame> got;
  // The predicate looks in the buffer, so an acknowledgement stored before the wait began is still
  // found.
  const bool ok = rk::platform::clock().wait_for(ack_cv_, lock, options_.ack_timeout, [&] { return acks_.has(expect); });
  if (ok) got = acks_.take(expect);
  // Whatever else arrived belongs to no one; a late ack must not answer the next request.
  acks_.clear();
  return got;
}

// Returns the value, 0 to 255, or -1 on timeout, bad CRC or an answer for another register. There
// is no retry.
int McuLink::read_register(uint8_t reg) {
  std::scoped_lock lock(request_mutex_);
  const auto ack = exchange(encode_read(reg), static_cast<uint8_t>(Command::read));
  const bool http = policy_.edition == Edition::http;
  if (!ack) {
    if (http) {
      console("rk_commu_get_mcu time out\r");
    } else {
      RK_ERROR("get reg[%d] time out\r\n", reg);
    }
    return -1;
  }
  const FrameCheck check = check_frame(*ack);
  if (!check.ok()) {
    if (http) {
      console("rk_commu_get_mcu error\r");
    } else {
      RK_LOGE("crc error crc1 %d, crc2 %d\n", check.crc_received, check.crc_computed);
    }
    return -1;
  }
  // Always holds a value here: a read acknowledgement that passes the check is exactly 9 bytes
  // long.
  const RegValue rv = *frame_reg_value(*ack);
  if (rv.reg != reg) {
    if (http) {
      console("rk_commu_get_mcu error\r");
    } else {
      RK_LOGE("ack error\r\n");
    }
    return -1;
  }
  RK_LOGI("MCU read addr[%d] = %d[0x%x]\r\n", reg, rv.value, rv.value);
  return rv.value;
}

int McuLink::write_register(uint8_t reg, uint8_t value) {
  std::scoped_lock lock(request_mutex_);
  const auto ack = exchange(encode_write(reg, value), static_cast<uint8_t>(Command::write));
  const bool http = policy_.edition == Edition::http;
  if (!ack) {
    if (http) {
      console("rk_commu_set_mcu time out\r");
    } else {
      RK_ERROR("[reg:%d]time out\r\n", reg);
    }
    return -1;
  }
  const FrameCheck check = check_frame(*ack);
  if (!check.ok()) {
    if (http) {
      console("rk_commu_set_mcu error address %d, value %d\r\n", reg, value);
    } else {
      RK_LOGE("crc error crc1 %d, crc2 %d\n", check.crc_received, check.crc_computed);
    }
    return -1;
  }
  const RegValue rv = *frame_reg_value(*ack);
  // The MCU must echo both fields: writing 104 to register 30 and getting back 72 counts as a
  // failure.
  if (rv.reg != reg || rv.value != value) {
    if (http) {
      console("rk_commu_set_mcu error address %d, value %d\r\n", rv.reg, rv.value);
    } else {
      RK_LOGE("error address %d, value %d\r\n", rv.reg, rv.value);
    }
    return -1;
  }
  return 0;
}

int McuLink::write_registers(std::span<const RegValue> pairs) {
  // Nothing to write is a success without traffic; encode_write_many would refuse an empty list.
  if (pairs.empty()) return 0;
  return policy_.multi_register_write ? write_many_frame(pairs) : write_one_by_one(pairs);
}

// Stops at the first failure, leaving earlier registers written. request_mutex_ is taken anew for
// each register, so another caller's request can come in between.
int McuLink::write_one_by_one(std::span<const RegValue> pairs) {
  for (const RegValue& p : pairs) {
    if (write_register(p.reg, p.value) != 0) return -1;
  }
  return 0;
}

int McuLink::write_many_frame(std::span<const RegValue> pairs) {
  const auto request = encode_write_many(pairs);
  if (!request) {
    RK_LOGE("%zu registers do not fit one frame\n", pairs.size());
    return -1;
  }
  // The result is not checked: if the line stays closed, exchange fails on its own.
  if (fd_.load() < 0) open_line();

  // Held across all attempts, so other requests may wait for many_attempts timeouts in a row.
  std::scoped_lock lock(request_mutex_);
  for (int attempt = 0; attempt < options_.many_attempts; ++attempt) {
    const auto ack = exchange(*request, static_cast<uint8_t>(Command::write_many));
    if (!ack) {
      console("%s:%d time out\r\n", __func__, __LINE__);
      continue;
    }
    const FrameCheck check = check_frame(*ack);
    if (!check.ok()) {
      console("crc error crc1 %d, crc2 %d, function %s, file %s, line %d\r\n", check.crc_received, check.crc_computed,
              __func__, __FILE__, __LINE__);
      console("%s:%d error\r\n", __func__, __LINE__);
      continue;
    }
    const auto returned = frame_pairs(*ack);
    // A valid frame with a pair count of 0 confirms nothing, so it uses up an attempt like a
    // timeout.
    if (!returned || returned->empty()) continue;
    const ManyAckVerdict verdict = compare_many_ack(pairs, *returned);
    // These positions lie below the shorter list's length, so both pairs and returned can be
    // indexed.
    for (size_t i : verdict.differing_before) {
      console("%s:%d error address %d, value %d get address %d, value %d\r\n", __func__, __LINE__, pairs[i].reg,
              pairs[i].value, (*returned)[i].reg, (*returned)[i].value);
    }
    // No position matched: the MCU holds other values; sending again would not change that.
    return verdict.confirmed ? 0 : -1;
  }
  return -1;
}

// Does not wait. Replies come out oldest first whatever their command, and register requests never
// clear them because they are kept apart from acks_.
std::optional<Frame> McuLink::take_firmware_reply() {
  std::scoped_lock lock(fw_mutex_);
  return fw_replies_.take_first();
}

std::optional<Frame> McuLink::wait_firmware_reply(std::chrono::milliseconds timeout) {
  std::unique_lock lock(fw_mutex_);
  // A reply queued before the call satisfies the predicate too, so the frame returned may be older
  // than the wait.
  if (!rk::platform::clock().wait_for(fw_cv_, lock, timeout, [&] { return !fw_replies_.empty(); })) return std::nullopt;
  return fw_replies_.take_first();
}

}  // namespace rk::mcu
