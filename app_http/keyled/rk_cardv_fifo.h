// Lines to the recorder's command FIFO ("/tmp/cardv_fifo"), written without a shell and
// without blocking when the recorder is not reading. 0 or -1.
#pragma once

#include <string_view>

int rk_cardv_fifo_write(std::string_view line);
