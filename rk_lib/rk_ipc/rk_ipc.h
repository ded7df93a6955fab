// This program's door to the recorder bus: registration as "RKAPP", sends to the recorder
// ("CARDV") or to itself, the global variables, and the two local queues keyed by ftok
// ("/usr/local" through the board root): the app queue and the recorder notice queue.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ipc.h"

// The message callback: message, payload (or null) and its length.
using RkIpcCallback = void (*)(const rk::ipc::IpcMsg* msg, const void* data, int len);

inline constexpr const char* kRkIpcName = "RKAPP";
inline constexpr const char* kRkIpcRecorderToken = "/CARDV";
inline constexpr const char* kRkIpcOwnToken = "/RKAPP";

// Message ids of the bus.
enum RkIpcMsgId : uint32_t {
  RK_IPC_MSG_CAPTURED = 0x70001,
  RK_IPC_MSG_REC_FINISHED = 0x70002,
  RK_IPC_MSG_SET_ZOOM = 0x70003,
  RK_IPC_MSG_DAYNIGHT = 0x70004,
  RK_IPC_MSG_STORAGE_EVENT = 0x70007,
  RK_IPC_MSG_LOOP_CLEANUP = 0x70008,
  RK_IPC_MSG_NOSTORAGE = 0x70009,
  RK_IPC_MSG_NODEVICE = 0x7000A,
  RK_IPC_MSG_SETUP_MEDIA_DONE = 0x7000B,
  RK_IPC_MSG_STOP_RECORD = 0x7000C,
  RK_IPC_MSG_SD_LOOP = 0x7000D,
  RK_IPC_MSG_REC_PRE_STOP = 0x70010,
  RK_IPC_MSG_START_NET = 0x80003,
  RK_IPC_MSG_IGNORED = 0x80004,
};

int rk_ipc_init(RkIpcCallback callback);
// Same with explicit attributes (tests move the key base away from a real bus).
int rk_ipc_init_with(const rk::ipc::IpcAttr& attr, RkIpcCallback callback);
int rk_ipc_start();
void rk_ipc_deinit();
int rk_ipc_isend_cardv(int id, const void* data, int len);
int rk_ipc_isend_myself(int id, const void* data, int len);
int rk_ipc_set_globalvariables(const char* name, const void* value, int len);
// Reads a variable into buf (len bytes at most). -1 leaves buf unchanged.
int rk_ipc_get_globalvariables(const char* name, void* buf, int len);

// Local queues: type-2 messages with a 96-byte body (command byte, 63 data bytes, zeros).
inline constexpr int kRkAppQueueId = 6789;
inline constexpr int kRkNoticeQueueId = 9876;
inline constexpr size_t kRkMsgBody = 96;
inline constexpr size_t kRkMsgData = 63;

struct RkMsgBuf {
  long type;
  uint8_t body[kRkMsgBody];
};

// ftok(path through the board root, id) + msgget; the queue id or -1.
int rk_msg_init(const char* path, int id);
// Blocking receive of any type; the body length or -1.
int rk_msg_rcv(int q, RkMsgBuf* buf);
// Non-blocking send of the 96-byte body; 0 or -1.
int rk_msg_snd(int q, const RkMsgBuf* buf);
// Builds a type-2 message with the command byte and up to 63 data bytes (a NUL-terminated
// text when data_len is negative) and sends it to the app queue / the recorder notice queue.
int rk_app_msg_data_snd(uint8_t cmd, const void* data, int data_len = -1);
int rk_bpi_msg_data_snd(uint8_t cmd, const void* data, int data_len = -1);
// Forgets the cached local queue ids (a test that switches board roots).
void rk_msg_reset_cache();
