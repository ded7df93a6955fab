// The recorder bus library, the same on both sides of the bus: each process registers
// under a name, owns a SysV queue keyed from its token ("/NAME"), reads type-10 messages
// on a receive thread and runs the callback for each on a pool of workers. Payloads travel
// in the shared cache "shmc_shared" (or the receiver's slot table); the same cache holds
// the named global variables both processes read and write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "ipc_message.h"

namespace rk::ipc {

// Results of the library (the bus's own numbers).
enum IpcResult : int {
  IPC_OK = 0,
  IPC_ERR_NAME_LEN = 9,
  IPC_ERR_SEND = 10,
  IPC_ERR_SHM = 11,
  IPC_ERR_ARGS = 12,
  IPC_ERR_NAME_SLASH = 13,
  IPC_ERR_INIT = 14,
  IPC_ERR_THREAD = 15,
};

struct IpcAttr {
  int max_msgs = 10;        // at most 100
  int max_msg_size = static_cast<int>(kIpcRecordSize);
  int workers = 30;
  // Queue keys are this base plus the token sum. Tests move it so that they never meet a
  // real bus (or each other); the programs keep the default.
  int32_t key_base = kIpcKeyBase;
  unsigned mode = 0600;
};

// The callback gets the message, the payload (or null) and its length. It runs on a
// worker thread; several run at once.
using IpcCallback = std::function<void(const IpcMsg& msg, const uint8_t* data, size_t len)>;

struct IpcContext;

int ipc_init(const char* name, int name_len, const IpcAttr* attr, IpcCallback callback, IpcContext** out);
int ipc_recv_thread_start(IpcContext* ctx);
// Sends a record without payload to the process with token `to` ("/CARDV").
int ipc_send(IpcContext* ctx, const char* to, IpcMsg* msg);
// Stores the payload in the shared cache under the message's key, then sends.
int ipc_send_data(IpcContext* ctx, const char* to, IpcMsg* msg, const void* data, int len);
// Global variables: the raw bytes stored under a name.
int ipc_set(IpcContext* ctx, const char* name, int name_len, const void* value, int len, int flags);
// *size: buffer size in, value length out. A value larger than the buffer is an error and
// leaves the buffer unchanged.
int ipc_vget(IpcContext* ctx, const char* name, int name_len, void* buf, int* size, void* item);
// Stops the receive thread and the workers and detaches. Queues and shared objects stay
// (the other process still uses them).
void ipc_deinit(IpcContext* ctx);

// The queue key of this context (for the transcript and tests).
int32_t ipc_own_key(const IpcContext* ctx);

// Removes every queue and shared object of a bus (tests and a reset tool): the queues of
// the given tokens with the given key base, "shmc_shared", "shmc_msgq" and the slot tables
// named like the tokens.
void ipc_remove_bus(const char* const* tokens, size_t count, int32_t key_base);

}  // namespace rk::ipc
