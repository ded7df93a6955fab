/*
 * Opens a serial device and puts it in raw mode at one of a fixed set of speeds. Opening goes
 * through the same routine that changes the speed later, so both leave the port with identical
 * settings.
 */
#include "rk_serial.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "rk_board_root.h"

namespace rk::platform {
namespace {

speed_t to_speed(int baud) {
  switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: return B0;
  }
}

}  // namespace

int set_serial_speed(int fd, int baud) {
  const speed_t speed = to_speed(baud);
  // B0 marks an unlisted speed and is refused before the port is touched; as a real setting it
  // would mean hang up.
  if (speed == B0) return -1;
  struct termios tio {};
  if (::tcgetattr(fd, &tio) != 0) return -1;
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
  // With both at zero, a read on a blocking descriptor returns at once, even with no data.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return -1;
  return 0;
}

int open_serial(std::string_view board_dev, int baud, bool nonblocking) {
  const std::string real = board_path(board_dev);
  int flags = O_RDWR | O_NOCTTY | O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0);
  int fd = ::open(real.c_str(), flags);
  if (fd < 0) return -1;
  if (set_serial_speed(fd, baud) != 0) {
    ::close(fd);
    return -1;
  }
  ::tcflush(fd, TCIOFLUSH);
  return fd;
}

}  // namespace rk::platform
