// The modem layer of trailcam-http: the AT port primitives, the dispatch by module family
// and the module dialogues (identification, initialisation, SIM, registration, signal,
// APN choice, USB data connection, sleep). Every operation takes the task context; its
// disconnectCheck is asked between reads, so a USB cable or a power-off request ends modem
// work within one read (-1).
#pragma once

#include <cstddef>
#include <cstdint>

#include "rk_http_common.h"

// Result codes of the modem layer.
inline constexpr int kRk4gOk = 0;
inline constexpr int kRk4gStopped = -1;          // disconnectCheck, or a missing task field
inline constexpr int kRk4gNoApn = 0x100;         // no APN for the operator code
inline constexpr int kRk4gStepTimeout = 0x101;   // a step ran out of reads
inline constexpr int kRk4gNoSim = 0x107;
inline constexpr int kRk4gNoService = 0x108;     // registration failed, SIM without data service
inline constexpr int kRk4gNoSignal = 0x109;      // no valid 2G/3G signal after 10 tries
inline constexpr int kRk4gOperatorRefused = 0x114;
inline constexpr int kRk4gUnknownModule = 0x115; // module version of no known family

// ---- AT port ----
inline constexpr size_t kRkTtyReadMax = 580;  // bytes one rk_hal_ttyusb_read takes at most

// Opens and configures the module's AT port (board path, 460800 8N1 raw). 0, or -1 (also
// when the port is already open: "[%s] has already inited!!!").
int rk_hal_ttyusb_init(const char* path);
// 0 when all bytes are written; else the output is flushed and -1 returned.
int rk_hal_ttyusb_write(const char* data, size_t length);
// Sleeps `wait` ms, then waits up to `wait` times 10 ms for input and reads it once (at most
// min(size - 1, 580) bytes, NUL-terminated). The byte count, 0 when nothing came, -1 on error.
int rk_hal_ttyusb_read(char* buffer, size_t size, int wait);

struct RkTtyReadRequest {
  char* buffer;
  size_t size;             // the buffer's size; the text is NUL-terminated within it
  size_t target_length;    // stop once this many bytes are collected (0: no target)
  const char* stop_text1;  // usually "OK"
  const char* stop_text2;  // usually "ERROR"
  int timeout_s;
  size_t length;           // out: bytes collected
};
// Collects an answer until a stop text, the target length or the time-out; 0, or -1 when
// the wait itself failed or the port is closed.
int rk_hal_ttyusb_read_optimize(RkTtyReadRequest* request);
int rk_hal_ttyusb_deinit();
bool rk_hal_ttyusb_is_open();

// ---- Dispatch by module family ----
int rk_4g_module_info_get(RkNetTask* task);
int rk_4g_module_complete_init(RkNetTask* task);
int rk_4g_module_part_init(RkNetTask* task);
int rk_4g_sim_register_net(RkNetTask* task);
int rk_4g_usb_net_cfg(RkNetTask* task);
int rk_4G_qsclk_set(RkNetTask* task);
int rk_4G_other_sim_apn_cfg(RkNetTask* task);
int rk_4G_parse_module_version(RkNetTask* task);
int rk_4G_iccid_get(RkNetTask* task);
int rk_4G_file_transfer(RkNetTask* task);

// Brings the module's USB network up after rk_4g_usb_net_cfg and reports whether an address
// came up: EG915G runs "ifconfig usb0 up" and a bounded DHCP client, then waits at most
// `address_wait_ms` on `wait_address_signal` (may be null); EG91 starts the connection
// manager. Then it waits (at most 30 s) for the address file "/tmp/ip". 0 with an address,
// else non-zero.
int rk_4g_usb_net_up(RkNetTask* task, int (*wait_address_signal)(int timeout_ms), int address_wait_ms);

// ---- Helpers ----
int rk_4G_usb_init();
int rk_4G_status_get();
int rk_4G_status_set(int status);  // 0..6, else -1
int rk_4G_sim_IsInsert();
int rk_4G_signal_level_get(int generation, int value, int* level);
int rk_while_exit_check();
int rk_sim_test(RkNetTask* task);
int rk_sim_net_register_check(RkNetTask* task);
int rk_auto_operation_adaptation(const char* operatorCode, RkHttpStatistics* statistics);

// Radio state of this power cycle (not part of the statistics block).
int rk_4G_net_generation_get();  // 2, 3 or 4; 0 before registration
int rk_4G_signal_get();          // CSQ, or the RSRP magnitude for 4G
const char* rk_4G_operator_code_get();

// The MCU's serial port of this edition ("/dev/ttyS2", 115200 8N1 raw), same conventions.
int rk_hal_uart_init(const char* path);
int rk_hal_uart_write(const char* data, size_t length);
int rk_hal_uart_read(char* buffer, size_t size, int wait);
int rk_hal_uart_deinit();

// Who knows whether the USB cable is present (the USB-mode watch); 1 when present.
void rk_4G_usb_cable_probe_set(int (*probe)());
