/*
 * Wraps the bus library in plain functions that return 0 or -1 and share one process-wide context.
 * rk_ipc_init_with creates the context, rk_ipc_start begins reception, and the send and variable
 * calls fetch it through context() and fail while there is none. The local queues need no context:
 * send_local packs a command byte and data into a fixed body, and cached_queue opens the queue on
 * first use and remembers its id.
 */
#include "rk_ipc.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "ipc_log.h"
#include "rk_board_root.h"
#include "rk_files.h"
#include "shmc/shmc.h"

using rk::ipc::IpcContext;
using rk::ipc::IpcMsg;

namespace {

// Guards the pointer g_ctx, not the calls made through it.
std::mutex g_ctx_mu;
IpcContext* g_ctx = nullptr;

IpcContext* context() {
  std::lock_guard<std::mutex> l(g_ctx_mu);
  return g_ctx;
}

int send_to(const char* token, int id, const void* data, int len) {
  IpcContext* ctx = context();
  if (ctx == nullptr) return -1;
  IpcMsg msg{};
  msg.id = static_cast<uint32_t>(id);
  // Null data or a length of 0 or less selects the record without payload.
  const int rc = (data != nullptr && len > 0) ? rk::ipc::ipc_send_data(ctx, token, &msg, data, len)
                                              : rk::ipc::ipc_send(ctx, token, &msg);
  return rc == rk::ipc::IPC_OK ? 0 : -1;
}

std::atomic<int> g_app_q{-1};
std::atomic<int> g_notice_q{-1};

int cached_queue(std::atomic<int>& slot, int id) {
  int q = slot.load();
  if (q < 0) {
    q = rk_msg_init("/usr/local", id);
    // Only a valid id is stored, so a failed open is tried again at the next send.
    if (q >= 0) slot.store(q);
  }
  return q;
}

int send_local(std::atomic<int>& slot, int id, uint8_t cmd, const void* data, int data_len) {
  // The body starts zeroed, so the bytes after the data go out as zeros.
  RkMsgBuf buf{};
  buf.type = 2;
  buf.body[0] = cmd;
  if (data != nullptr) {
    // A negative length means text, measured without its terminator: "abc" gives n = 3. Longer
    // data is cut to 63 bytes without an error.
    size_t n = data_len < 0 ? strnlen(static_cast<const char*>(data), kRkMsgData) : static_cast<size_t>(data_len);
    n = std::min(n, kRkMsgData);
    std::memcpy(&buf.body[1], data, n);
  }
  const int q = cached_queue(slot, id);
  if (q < 0 || rk_msg_snd(q, &buf) != 0) {
    IPC_LOGE("msgsnd failed");
    return -1;
  }
  return 0;
}

}  // namespace

int rk_ipc_init_with(const rk::ipc::IpcAttr& attr, RkIpcCallback callback) {
  if (callback == nullptr) return -1;
  std::lock_guard<std::mutex> l(g_ctx_mu);
  // A second call succeeds but keeps the first context, callback and attributes.
  if (g_ctx != nullptr) return 0;
  auto cb = [callback](const IpcMsg& msg, const uint8_t* data, size_t len) {
    callback(&msg, data, static_cast<int>(len));
  };
  IpcContext* ctx = nullptr;
  if (rk::ipc::ipc_init(kRkIpcName, static_cast<int>(std::strlen(kRkIpcName)), &attr, cb, &ctx) != rk::ipc::IPC_OK) {
    return -1;
  }
  g_ctx = ctx;
  return 0;
}

int rk_ipc_init(RkIpcCallback callback) {
  rk::ipc::IpcAttr attr;
  attr.max_msgs = 10;
  return rk_ipc_init_with(attr, callback);
}

int rk_ipc_start() {
  IpcContext* ctx = context();
  if (ctx == nullptr) return -1;
  return rk::ipc::ipc_recv_thread_start(ctx) == rk::ipc::IPC_OK ? 0 : -1;
}

void rk_ipc_deinit() {
  // The pointer is cleared under the lock and the context is shut down outside it. A callback
  // still running on a worker may call context(), which needs the same mutex, so waiting for the
  // workers with it held could deadlock.
  IpcContext* ctx = nullptr;
  {
    std::lock_guard<std::mutex> l(g_ctx_mu);
    ctx = g_ctx;
    g_ctx = nullptr;
  }
  rk::ipc::ipc_deinit(ctx);
}

int rk_ipc_isend_cardv(int id, const void* data, int len) { return send_to(kRkIpcRecorderToken, id, data, len); }

int rk_ipc_isend_myself(int id, const void* data, int len) { return send_to(kRkIpcOwnToken, id, data, len); }

int rk_ipc_set_globalvariables(const char* name, const void* value, int len) {
  IpcContext* ctx = context();
  if (ctx == nullptr || name == nullptr) return -1;
  // Measuring up to one character past the limit keeps an over-long name over the limit instead of
  // cutting it to a valid one.
  return rk::ipc::ipc_set(ctx, name, static_cast<int>(strnlen(name, rk::ipc::kShmcMaxKey + 1)), value, len, 0) ==
                 rk::ipc::IPC_OK
             ? 0
             : -1;
}

int rk_ipc_get_globalvariables(const char* name, void* buf, int len) {
  IpcContext* ctx = context();
  if (ctx == nullptr || name == nullptr || buf == nullptr || len <= 0) return -1;
  int size = len;
  return rk::ipc::ipc_vget(ctx, name, static_cast<int>(strnlen(name, rk::ipc::kShmcMaxKey + 1)), buf, &size,
                           nullptr) == rk::ipc::IPC_OK
             ? 0
             : -1;
}

int rk_msg_init(const char* path, int id) {
  if (path == nullptr) return -1;
  // On a simulated board the ftok path may not exist yet; its inode is what keys the queue.
  if (rk::platform::under_board_root()) rk::platform::make_dirs(path);
  const std::string real = rk::platform::board_path(path);
  const key_t key = ::ftok(real.c_str(), id);
  IPC_LOGI("key:%s,id:%d,bufsize:%d", path, id, 100);
  if (key == static_cast<key_t>(-1)) {
    IPC_LOGE("msgget failed with error: %d", errno);
    return -1;
  }
  // Without IPC_EXCL either side may come first; the later one gets the existing queue.
  const int q = ::msgget(key, IPC_CREAT | 0600);
  if (q < 0) IPC_LOGE("msgget failed with error: %d", errno);
  return q;
}

int rk_msg_rcv(int q, RkMsgBuf* buf) {
  if (buf == nullptr) return -1;
  for (;;) {
    // Type 0 takes the oldest message whatever its type, and MSG_NOERROR cuts a longer body to 96
    // bytes instead of failing.
    const ssize_t n = ::msgrcv(q, buf, kRkMsgBody, 0, MSG_NOERROR);
    if (n >= 0) return static_cast<int>(n);
    if (errno != EINTR) return -1;
  }
}

// The size counts the body without the leading type field. A full queue gives -1 at once rather
// than blocking the caller.
int rk_msg_snd(int q, const RkMsgBuf* buf) {
  if (buf == nullptr) return -1;
  return ::msgsnd(q, buf, kRkMsgBody, IPC_NOWAIT) == 0 ? 0 : -1;
}

int rk_app_msg_data_snd(uint8_t cmd, const void* data, int data_len) {
  IPC_LOGD("cmd:%d", cmd);
  return send_local(g_app_q, kRkAppQueueId, cmd, data, data_len);
}

int rk_bpi_msg_data_snd(uint8_t cmd, const void* data, int data_len) {
  return send_local(g_notice_q, kRkNoticeQueueId, cmd, data, data_len);
}

void rk_msg_reset_cache() {
  g_app_q.store(-1);
  g_notice_q.store(-1);
}
