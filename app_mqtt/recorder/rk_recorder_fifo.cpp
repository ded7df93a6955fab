/*
 * Sends one text line to a FIFO, which is opened and closed for each call.
 */
#include "rk_recorder_fifo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "rk_board_root.h"
#include "rk_log.h"

namespace rk::recorder {

int write_fifo_line(const char* board_fifo, std::string_view line) {
  std::string text(line);
  RK_LOGD("echo %s > %s\n", text.c_str(), board_fifo);
  text += '\n';
  const std::string path = rk::platform::board_path(board_fifo);
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    RK_LOGE("open %s failed: %s\n", board_fifo, std::strerror(errno));
    return -1;
  }
  // Text and line end go out in one write; a pipe does not mix writes of up to PIPE_BUF bytes with
  // those of other writers.
  const ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
  // A partial write counts as a failure.
  return n == static_cast<ssize_t>(text.size()) ? 0 : -1;
}

}  // namespace rk::recorder
