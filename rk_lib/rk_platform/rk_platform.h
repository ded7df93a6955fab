// The platform seams in one include: board root, files, runner, clock, serial, GPIO, threads.
#pragma once

#include "rk_board_root.h"
#include "rk_clock.h"
#include "rk_files.h"
#include "rk_platform_log.h"
#include "rk_runner.h"
#include "rk_serial.h"
#include "rk_sysfs_gpio.h"
#include "rk_thread.h"
