// The system's doors to the MCU link of this process ("/dev/ttyS2", 115200 8N1). They run on
// one process-wide McuLink whose behaviour follows the process edition (rk_edition.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "rk_mcu_link.h"

namespace rk::mcu {

// The process's link, created on first use with the policy of the edition then in force.
McuLink& link();
// Stops and forgets the process's link (tests; the next link() makes a new one).
void reset_link();

}  // namespace rk::mcu

// Line set-up check: opens the device with the settings, flushes its input and closes it.
// flow 'N'/'n' (none); the link always uses 115200, 'N', 8, 1. 0 or -1.
int rk_commu_mcu_interface_init(int baud, unsigned flow, unsigned dataBits, int stopBits, unsigned parity);
int rk_commu_mcu_open();
void rk_commu_mcu_close();
int rk_commu_mcu_fd_get();
// Writes one frame (at most 256 bytes); on error the line is closed. 0 or -1.
int rk_commu_write(const void* data, int len);
// One read from the line into buf (at most size bytes); bytes read or -1. The receive thread
// is the line's reader while it runs.
int rk_commu_read(void* buf, int size);

int rk_commu_mcu_task_start();
void rk_commu_mcu_task_stop();
// The task state byte: 1 stopped, 0 running.
int rk_commu_mcu_task_running();
// rk_commu_mcu_task_start under the operations' name.
int rk_mcu_init();

// One register: its value 0..255, or -1.
int rk_commu_get_mcu(int reg);
// 0 or -1.
int rk_commu_set_mcu(int reg, int value);
// *count registers in one frame (one at a time in trailcam-http); 0 or a negative value.
int rk_commu_set_mcu_many(const char* regs, const char* values, unsigned* count);

// Frame builders into a caller's buffer: the frame length, or -1 when it does not fit.
int rk_get_mcu_reg(uint8_t* out, size_t cap, int reg);
int rk_set_mcu_reg(uint8_t* out, size_t cap, int reg, int value);
int rk_set_mcu_reg_many(uint8_t* out, size_t cap, const char* regs, const char* values, unsigned count);
int rk_getRegFromMcu_ack(uint8_t* out, size_t cap, int reg, int value);
// Checkers of a received frame: the value read (0..255), 0 for a matching write, or -1.
int rk_get_mcu_reg_ack_depack(const uint8_t* frame, size_t len, int reg);
int rk_set_mcu_reg_ack_depack(const uint8_t* frame, size_t len, int reg, int value);
// Number of pairs copied to regs/values (at most cap each), or -1.
int rk_get_mcu_reg_ack_depack_many(const uint8_t* frame, size_t len, char* regs, char* values, size_t cap);
// A report frame: reg and value out, 0; -1 when corrupt.
int rk_getRegFromMcu_depack(const uint8_t* frame, size_t len, int* reg, int* value);
