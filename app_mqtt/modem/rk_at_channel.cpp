/*
 * Runs the modem's serial AT port: it finds and configures the device, collects input on a
 * receiver thread and hands out an answer once the line has fallen silent. Callers go through
 * ensure_open(), then write_command() and read_answer(). The receiver fills one line buffer under
 * rx_mu_ and merely flags a vanished port; the next ensure_open() closes and reopens it.
 * exchange_mu_ serialises opening, closing and resetting and is recursive because these call each
 * other, while state_mu_ covers starting and stopping the receiver.
 */
#include "rk_at_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "rk_at_discovery.h"
#include "rk_board_root.h"
#include "rk_clock.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_thread.h"

namespace rk::modem {
namespace {

constexpr int kPortWaitChecks = 150;      // 100 ms apart: up to 15 s for the USB functions
// When the device cannot be opened, each attempt includes a 100 ms pause in init_port(), so 100
// attempts take at least 10 s before the module is reset, and the 50 afterwards at least 5 s.
constexpr int kAttemptsBeforeReset = 100;
constexpr int kAttemptsAfterReset = 50;
constexpr int kWriteTimeoutMs = 1000;

int64_t now_us() { return rk::platform::clock().monotonic_us(); }
void sleep_ms(int64_t ms) { rk::platform::clock().sleep_ms(ms); }

}  // namespace

AtChannel::AtChannel() = default;

AtChannel::~AtChannel() {
  if (fd_.load() >= 0) stop_receiver_and_close();
}

void AtChannel::set_hooks(AtChannelHooks hooks) {
  std::lock_guard<std::recursive_mutex> lock(exchange_mu_);
  hooks_ = std::move(hooks);
}

// Without a hook, work counts as allowed.
bool AtChannel::work_allowed() const { return !hooks_.work_allowed || hooks_.work_allowed(); }

// ---- opening ----

int AtChannel::ensure_open() {
  // Held through all waiting below, including a module reset, so other users of this lock block
  // for that time. A false work_allowed() is the way to end the wait early.
  std::lock_guard<std::recursive_mutex> lock(exchange_mu_);
  // The receiver cannot clean up by itself, because closing joins its thread; the work is left to
  // the next caller here.
  if (fd_.load() >= 0 && port_lost_.load()) {
    RK_LOGW("4G USB has disconnet.\n");  // the receiver saw the port vanish
    close();
  }
  if (fd_.load() >= 0) {
    RK_LOGD("ttyUSB already init.\n");
    return fd_.load();
  }
  RK_LOGI("ttyUSB has not been init, will init ttyUSB!\n");
  // Lives outside the loop so that the module is reset at most once per call; the second round
  // ends in success or -1.
  bool reset_done = false;
  for (;;) {
    std::string path(kDefaultAtPort);
    for (int check = 0;; ++check) {
      if (check == 0 || check % 30 == 0) RK_LOGI("ttyUSB port checking...\n");
      if (!work_allowed()) {
        RK_LOGI("power off\r\n");
        return -1;
      }
      if (rk::platform::file_exists("/dev/ttyUSB0")) {
        RK_LOGI("check ttyUSB port success.\n");
        break;
      }
      // Running out of checks is not final: port detection and the open attempts still follow.
      if (check + 1 >= kPortWaitChecks) {
        RK_LOGW("check ttyUSB port fail.\n");
        break;
      }
      sleep_ms(100);
    }
    detect_at_port(path);

    bool restart = false;
    for (int attempt = 1; !restart; ++attempt) {
      const int fd = init_port(path);
      if (fd >= 0) {
        RK_LOGI("4G Init OK\r\n");
        return fd;
      }
      if (!work_allowed()) {
        RK_LOGI("power off\r\n");
        return -1;
      }
      if (!reset_done && attempt >= kAttemptsBeforeReset) {
        RK_LOGW("ttyUSB init fail, reset module.\n");
        module_reset();
        sleep_ms(5000);
        reset_done = true;
        // Leaves the attempt loop and starts again with the port wait, since the USB devices have
        // to reappear after the reset. The attempt counter starts again at 1.
        restart = true;
      } else if (reset_done && attempt >= kAttemptsAfterReset) {
        RK_LOGE("4G Init Fail, retry.\n");
        RK_ERROR("4G Init ERR\r\n");
        return -1;
      }
    }
  }
}

int AtChannel::init_port(const std::string& board_dev) {
  std::lock_guard<std::recursive_mutex> lock(exchange_mu_);
  if (fd_.load() > 0) {
    RK_LOGD("ttyusb has been init\n");
    return fd_.load();
  }
  int fd = open_port(board_dev);
  if (fd < 0) {
    sleep_ms(100);
    fd = open_port(board_dev);
    if (fd < 0) return -1;
  }
  // The first 'N' means no flow control and the last one no parity: 460800 baud, 8 data bits, 1
  // stop bit.
  if (configure(fd, 460800, 'N', 8, 1, 'N') != 0) {
    RK_LOGE("config %s Fail!\n", board_dev.c_str());
    ::close(fd);
    return -1;
  }
  {
    // This scope must end before start_receiver(), which takes the same non-recursive mutex and
    // would otherwise deadlock.
    std::lock_guard<std::mutex> state(state_mu_);
    path_ = board_dev;
    port_lost_.store(false);
    fd_.store(fd);
  }
  // Done before the receiver starts, so leftovers of an earlier session go and no new byte is
  // thrown away.
  clear_rx();
  start_receiver();
  return fd;
}

int AtChannel::open_port(const std::string& board_dev) {
  const std::string real = rk::platform::board_path(board_dev);
  // Non-blocking on purpose: the receiver waits with poll(), so closing the channel or a
  // vanished module can always wake it.
  const int fd = ::open(real.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) {
    RK_LOGE("fcntl failed!\n");
    ::close(fd);
    return -1;
  }
  RK_LOGD("fcntl=%d\n", flags);
  return fd;
}

// Speeds other than 115200 and 460800 leave the port's current speed. An unsupported data size,
// parity or stop count returns before the first tcsetattr(), so the port keeps its settings.
int AtChannel::configure(int fd, int speed, char flow, int bits, int stop, char parity) {
  struct termios tio {};
  if (::tcgetattr(fd, &tio) != 0) {
    RK_LOGE("SetupSerial 1");
    return -1;
  }
  if (speed == 115200 || speed == 460800) {
    const speed_t s = speed == 115200 ? B115200 : B460800;
    ::cfsetispeed(&tio, s);
    ::cfsetospeed(&tio, s);
  }
  tio.c_cflag |= CLOCAL | CREAD;
  switch (flow) {
    case 'N': case 'n': tio.c_cflag &= ~CRTSCTS; tio.c_iflag &= ~(IXON | IXOFF | IXANY); break;
    case 'H': case 'h': tio.c_cflag |= CRTSCTS; tio.c_iflag &= ~(IXON | IXOFF | IXANY); break;
    case 'S': case 's': tio.c_cflag &= ~CRTSCTS; tio.c_iflag |= IXON | IXOFF | IXANY; break;
    default: break;
  }
  tio.c_cflag &= ~CSIZE;
  switch (bits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    case 8: tio.c_cflag |= CS8; break;
    default: std::fputs("Unsupported data size/n", stderr); return -1;
  }
  switch (parity) {
    case 'N': case 'n': tio.c_cflag &= ~PARENB; tio.c_iflag &= ~INPCK; break;
    case 'E': case 'e': tio.c_cflag |= PARENB; tio.c_cflag &= ~PARODD; tio.c_iflag |= INPCK; break;
    case 'O': case 'o': tio.c_cflag |= PARENB | PARODD; tio.c_iflag |= INPCK; break;
    case 'S': case 's': tio.c_cflag &= ~PARENB; tio.c_cflag &= ~CSTOPB; break;
    default: std::fputs("Unsupported parity/n", stderr); return -1;
  }
  switch (stop) {
    case 1: tio.c_cflag &= ~CSTOPB; break;
    case 2: tio.c_cflag |= CSTOPB; break;
    default: std::fputs("Unsupported stop bits/n", stderr); return -1;
  }
  tio.c_oflag &= ~OPOST;
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    RK_LOGE("com set error!/n");
    return -1;
  }
  // Raw input: in canonical mode poll() would wait for a complete line, echo would send the
  // modem's own output back to it, and the CR/LF translations would alter answers. The flush below
  // then drops input that arrived under the old settings.
  tio.c_lflag &= ~(ICANON | ECHO | ECHOE | ISIG);
  tio.c_iflag &= ~(ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  ::tcflush(fd, TCIFLUSH);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    RK_LOGE("com set error!/n");
    return -1;
  }
  return 0;
}

// ---- receive thread ----

void AtChannel::start_receiver() {
  std::lock_guard<std::mutex> state(state_mu_);
  RK_LOGD("rkUartTskParam.IsRun:%d\n", receiver_running_.load() ? 1 : 0);
  if (receiver_running_.load() || fd_.load() < 0) return;
  if (receiver_.joinable()) receiver_.join();  // a receiver that ended on a vanished port
  if (wake_fd_ >= 0) ::close(wake_fd_);
  // A fresh counter for each receiver starts at 0, so a wake-up meant for the previous one cannot
  // end the new one.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    RK_LOGE("eventfd failed: %s\n", std::strerror(errno));
    return;
  }
  // Set before the thread exists: a receiver that ends at once stores false, and a later true here
  // would overwrite that.
  receiver_running_.store(true);
  const int fd = fd_.load();
  const int wake_fd = wake_fd_;
  auto started = rk::platform::start_thread("rk_4g_tty_recv", [this, fd, wake_fd] { receive_loop(fd, wake_fd); });
  if (!started) {
    // Without a reader every exchange times out; the step machines give up on their own.
    receiver_running_.store(false);
    RK_ERROR("thread rk_4g_tty_recv creat fail!\n");
    return;
  }
  receiver_ = std::move(*started);
}

// Works on copies of the two descriptors and sleeps in poll() without a timeout. It ends when the
// wake descriptor fires, when the port fails or when poll() itself fails.
void AtChannel::receive_loop(int fd, int wake_fd) {
  RK_LOGI("TTY Recieve Thread Begin.\n");
  receiver_tid_.store(static_cast<int>(::syscall(SYS_gettid)));
  std::array<char, 256> chunk{};
  for (;;) {
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int rc = ::poll(fds, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;  // the channel is closing
    // Tested before the hang-up flags, so bytes still queued when the module vanishes are read
    // first.
    if ((fds[0].revents & POLLIN) != 0) {
      const ssize_t n = ::read(fd, chunk.data(), chunk.size());
      if (n > 0) {
        on_bytes(chunk.data(), static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      port_lost_.store(true);  // end of file or I/O error: the module has gone
      break;
    }
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      port_lost_.store(true);
      break;
    }
  }
  if (port_lost_.load()) RK_LOGW("AT port gone\n");
  RK_LOGI("TTY Recieve Thread End.\n");
  receiver_tid_.store(0);
  receiver_running_.store(false);
}

// Appends to the line buffer; bytes beyond its capacity are dropped. The receive time is renewed
// even then, because timed_read() measures silence from the last arrival, not from the last stored
// byte.
void AtChannel::on_bytes(const char* data, size_t n) {
  std::lock_guard<std::mutex> lock(rx_mu_);
  for (size_t i = 0; i < n; ++i) {
    if (data[i] == '\0') continue;  // NULs never reach the line buffer
    if (line_len_ < line_buf_.size()) line_buf_[line_len_++] = data[i];
  }
  last_recv_us_.store(now_us());
  published_len_.store(line_len_);
}

void AtChannel::clear_rx() {
  std::lock_guard<std::mutex> lock(rx_mu_);
  line_len_ = 0;
  published_len_.store(0);
  last_recv_us_.store(0);
}

// ---- read and write ----

int AtChannel::timed_read(std::span<char, kAtLineBufSize + 1> dst, int wait_ms) {
  // Sleeps the full wait_ms and then looks once; it does not return early. The destination has one
  // byte more than the line buffer, leaving room for the terminator after a full line.
  std::fill(dst.begin(), dst.end(), '\0');
  sleep_ms(wait_ms);
  size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(rx_mu_);
    // Bytes younger than kAtSilenceUs may be the start of a longer answer. The call then returns 0
    // and leaves them in the buffer for the next one.
    if (published_len_.load() != 0 && now_us() - last_recv_us_.load() >= kAtSilenceUs) {
      count = line_len_;
      std::copy(line_buf_.begin(), line_buf_.begin() + static_cast<std::ptrdiff_t>(count), dst.begin());
      dst[count] = '\0';
      // Emptied under the same lock as the copy, so a byte arriving in between cannot be lost.
      line_len_ = 0;
      published_len_.store(0);
      last_recv_us_.store(0);
    }
  }
  if (count == 0) {
    sleep_ms(1);
    return 0;
  }
  RK_LOGI("GprslnIdx:%d\n", static_cast<int>(count));
  if (hooks_.trace_enabled && hooks_.trace_enabled()) {
    const std::string shown = masked(std::string_view(dst.data(), count));
    RK_LOGD("%s", shown.c_str());
  }
  return static_cast<int>(count);
}

std::string AtChannel::read_answer(int wait_ms) {
  std::array<char, kAtLineBufSize + 1> buf{};
  const int n = timed_read(buf, wait_ms);
  return std::string(buf.data(), static_cast<size_t>(n));
}

int AtChannel::write_command(std::string_view bytes) {
  const int fd = fd_.load();
  RK_LOGD("TtyFd:%d\n", fd);
  if (fd < 0) return -1;
  if (port_lost_.load()) {
    RK_LOGW("write fail! len:%d dataLen:%d\n", 0, static_cast<int>(bytes.size()));
    return -1;
  }
  size_t done = 0;
  // One deadline of 1,000,000 us for the whole command, not for each write. The 50 ms poll slices
  // let it be checked again while the output queue is full.
  const int64_t deadline = now_us() + int64_t{kWriteTimeoutMs} * 1000;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && now_us() < deadline) {
      struct pollfd p {fd, POLLOUT, 0};
      ::poll(&p, 1, 50);
      continue;
    }
    break;
  }
  // A partly written command counts as failed. The flush discards what is still queued, but bytes
  // already transmitted cannot be recalled.
  if (done < bytes.size()) {
    ::tcflush(fd, TCOFLUSH);
    RK_LOGE("write fail! len:%d dataLen:%d\n", static_cast<int>(done), static_cast<int>(bytes.size()));
    return -1;
  }
  return static_cast<int>(done);
}

// ---- closing and reset ----

void AtChannel::stop_receiver_and_close() {
  // Held while joining, so the receiver must not take state_mu_ or both would wait forever; it
  // takes rx_mu_ through on_bytes().
  std::lock_guard<std::mutex> state(state_mu_);
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(wake_fd_, &one, sizeof one);
  }
  // Joined before the descriptor is closed, so the receiver never polls a number that the
  // process may already have reused.
  if (receiver_.joinable()) receiver_.join();
  // Publishes -1 before closing, so a write_command() that starts later returns at once.
  const int fd = fd_.exchange(-1);
  if (fd >= 0 && ::close(fd) != 0) RK_LOGE("Close USB File Failed.\n");
  if (wake_fd_ >= 0) {
    ::close(wake_fd_);
    wake_fd_ = -1;
  }
}

void AtChannel::close() {
  std::lock_guard<std::recursive_mutex> lock(exchange_mu_);
  RK_LOGI("Begin TtyFd:%d\n", fd_.load());
  if (fd_.load() == -1) {
    RK_LOGI("ttyusb has been deinit\n");
  } else {
    stop_receiver_and_close();
  }
  // Comes after the join, when no receiver can add bytes behind it.
  clear_rx();
  RK_LOGI("End TtyFd:%d\n", fd_.load());
}

// Leaves the port closed; the caller has to open it again. resetting_ stays true from before the
// close until the 30 s wait for the module is over, and the wait also happens when no reset hook
// is installed.
void AtChannel::module_reset() {
  std::lock_guard<std::recursive_mutex> lock(exchange_mu_);
  resetting_.store(true);
  reset_count_.fetch_add(1);
  close();
  RK_LOGW("module reset through the MCU\n");
  if (hooks_.mcu_module_reset) {
    hooks_.mcu_module_reset();
  } else {
    RK_LOGE("no MCU link to reset the module\n");
  }
  sleep_ms(30000);
  resetting_.store(false);
}

// ---- secrets ----

void AtChannel::add_secret(std::string_view secret) {
  // An empty secret would match at every position, and the loop in masked() would insert stars
  // without end.
  if (secret.empty()) return;
  std::lock_guard<std::mutex> lock(secrets_mu_);
  for (const auto& s : secrets_) {
    if (s == secret) return;
  }
  secrets_.emplace_back(secret);
}

std::string AtChannel::masked(std::string_view text) const {
  std::string out(text);
  std::lock_guard<std::mutex> lock(secrets_mu_);
  for (const auto& s : secrets_) {
    // The search resumes behind the three stars just written, so a secret that itself contains
    // stars cannot match its own replacement. With the secret "1234", "PIN=1234;" becomes
    // "PIN=***;".
    for (size_t pos = out.find(s); pos != std::string::npos; pos = out.find(s, pos + 3)) out.replace(pos, s.size(), "***");
  }
  return out;
}

// The one shared channel, built on the first call; C++ makes that initialisation thread-safe.
AtChannel& at_channel() {
  static AtChannel channel;
  return channel;
}

}  // namespace rk::modem
