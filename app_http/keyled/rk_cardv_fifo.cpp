/*
 * Sends one line to the recorder per call, opening and closing the FIFO each time.
 */
#include "rk_cardv_fifo.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "rk_log.h"
#include "rk_platform.h"

int rk_cardv_fifo_write(std::string_view line) {
  const std::string path = rk::platform::board_path("/tmp/cardv_fifo");
  // With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of waiting.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    RK_FILE_LOGW("recorder FIFO not open: %.*s\n", static_cast<int>(line.size()), line.data());
    return -1;
  }
  std::string text(line);
  text += '\n';
  // A partial write counts as failure.
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok ? 0 : -1;
}
