// Serial ports: the board path is opened through the board root, so a simulator's pty
// linked at <root>/dev/ttyS2 is just a serial port. Raw 8N1, no flow control.
#pragma once

#include <string_view>

namespace rk::platform {

// Opens and configures a port; returns the descriptor (close-on-exec) or -1.
// nonblocking: O_NONBLOCK on the descriptor (readers then wait with poll()).
int open_serial(std::string_view board_dev, int baud, bool nonblocking = true);

// Changes the speed of an open port; 0 or -1 (unknown speed or tcsetattr failure).
int set_serial_speed(int fd, int baud);

}  // namespace rk::platform
