// Lines for the recorder's FIFOs ("rtkmode 3", "format 1" into /tmp/cardv_fifo, "daynight 0"
// into /tmp/app_pipe). Written directly, never through a shell; without a reader the write
// fails at once instead of blocking the caller.
#pragma once

#include <string_view>

namespace rk::recorder {

inline constexpr const char* kCardvFifo = "/tmp/cardv_fifo";
inline constexpr const char* kAppPipe = "/tmp/app_pipe";

// Writes `line` and a line end to the FIFO at a board path. 0 or -1.
int write_fifo_line(const char* board_fifo, std::string_view line);

}  // namespace rk::recorder
