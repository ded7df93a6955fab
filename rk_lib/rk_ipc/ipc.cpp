/*
 * Exchanges messages between processes over System V queues and keeps larger payloads in shared
 * memory. A sender finds or creates the queue whose key comes from the receiver's token; a payload
 * is stored first, under a key made from the sender token, message id and priv, and the message
 * follows. The receive thread decodes messages and posts them to the pool, where handle rebuilds
 * that key, fetches the payload and runs the callback. ipc_init comes first, ipc_recv_thread_start
 * begins reception, and ipc_deinit ends both.
 */
#include "ipc.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc_log.h"
#include "ipc_shm_object.h"
#include "ipc_worker_pool.h"
#include "shmc/shmc.h"
#include "shmt/shmt.h"
#include "rk_thread.h"

namespace rk::ipc {
namespace {

// Upper limit for max_msgs in ipc_init.
constexpr int kMaxMsgs = 100;
constexpr size_t kMaxQueuedJobs = 100;
constexpr long kWakeType = 99;  // only honoured while this process is shutting down

// Layout required by msgsnd and msgrcv: a long type, then the bytes. The extra byte makes an
// overlong body arrive as kIpcMaxBody + 1 bytes, so it cannot look like one of exactly the maximum
// length.
struct QueueBuf {
  long mtype;
  uint8_t body[kIpcMaxBody + 1];
};

// Opens the queue, or creates it if the key has none. The mask keeps only permission bits, so a
// caller's mode cannot switch on other msgget flags.
int open_queue(int32_t key, unsigned mode) {
  return ::msgget(static_cast<key_t>(key), IPC_CREAT | static_cast<int>(mode & 0777));
}

}  // namespace

// Everything one endpoint owns. The receive thread and the posted jobs hold a raw pointer to it,
// so it may be deleted only after both have ended.
struct IpcContext {
  std::string name;
  std::string token;
  int32_t key_base = kIpcKeyBase;
  int32_t own_key = 0;
  // Atomic because the receive thread replaces the id after a queue error while ipc_deinit may be
  // reading it.
  std::atomic<int> own_queue{-1};
  unsigned mode = 0600;
  IpcCallback callback;

  ShmcStore shared;
  ShmcStore msgq;
  ShmtTable slots;
  bool slots_attached = false;
  WorkerPool pool;

  // Guards peers, which any sending thread may read or change.
  std::mutex peers_mu;
  std::map<std::string, int, std::less<>> peers;

  // Makes payload keys differ between sends with the same message id; it wraps to 0 after 65,535.
  std::atomic<uint16_t> seq{0};
  std::atomic<bool> stopping{false};
  std::thread recv_thread;

  int peer_queue(const std::string& to, bool reopen);
  int send_body(const std::string& to, const IpcMsg& msg);
  void handle(const IpcMsg& msg);
  void receive_loop();
};

// Returns the cached queue id for a token. With reopen set it looks the id up again and replaces
// the cached one; if that fails, the old entry stays and the negative result is returned.
int IpcContext::peer_queue(const std::string& to, bool reopen) {
  std::lock_guard<std::mutex> l(peers_mu);
  auto it = peers.find(to);
  if (it != peers.end() && !reopen) return it->second;
  // A missing queue is created: the peer reads it when it starts.
  const int q = open_queue(ipc_token_key(to, key_base), mode);
  if (q >= 0) peers[to] = q;
  return q;
}

// Sends without blocking: a full queue fails at once and is not retried. Only a stale queue id
// gets a second attempt, with a fresh lookup. errno is left set for the caller's log line.
int IpcContext::send_body(const std::string& to, const IpcMsg& msg) {
  QueueBuf buf{};
  buf.mtype = kIpcMsgType;
  const auto body = encode_body(msg);
  std::memcpy(buf.body, body.data(), body.size());
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int q = peer_queue(to, attempt > 0);
    if (q < 0) return -1;
    if (::msgsnd(q, &buf, body.size(), IPC_NOWAIT) == 0) return 0;
    // A queue removed and made again has a new id: look it up once more.
    if (errno != EIDRM && errno != EINVAL) return -1;
  }
  return -1;
}

// Runs as a pool job. The payload handed to the callback is a local copy, so the pointer is valid
// only until the callback returns. If a payload cannot be fetched, the message is dropped without
// a callback.
void IpcContext::handle(const IpcMsg& msg) {
  switch (static_cast<PayloadKind>(msg.kind_bits())) {
    case PayloadKind::none:
      callback(msg, nullptr, 0);
      return;
    case PayloadKind::shared_cache: {
      // Must be built from the same three values as in ipc_send_data, or the payload is not found.
      const std::string key = payload_key(msg.sender_token(), msg.id, msg.priv);
      std::vector<uint8_t> data;
      const int rc = shared.get(key, data);
      if (rc != SHMC_SUCCESS) {
        IPC_LOGE("ipc share memeory get failed! [%s:%s]", key.c_str(), shmc_strerror(rc));
        return;
      }
      // Each payload is meant for one receiver and is removed once copied, which frees its place
      // in the store.
      shared.remove(key);
      // The length word is the sender's claim; never hand on more than was stored.
      const size_t len = std::min<size_t>(data.size(), msg.payload_len);
      callback(msg, data.data(), len);
      return;
    }
    case PayloadKind::slot_table: {
      // The slot number and length come from the message, so both are checked before they are used
      // to size the buffer and read the table.
      if (!slots_attached || msg.slot >= kShmtSlots || msg.payload_len > slots.slot_size()) {
        IPC_LOGE("ipc slot payload refused [%s] slot:%u len:%u", msg.sender, static_cast<unsigned>(msg.slot),
                 static_cast<unsigned>(msg.payload_len));
        return;
      }
      std::vector<uint8_t> data;
      try {
        data.resize(msg.payload_len);
      } catch (const std::bad_alloc&) {
        IPC_LOGE("sender: %s allocate memory failed!", msg.sender);
        return;
      }
      if (slots.read(msg.slot, data, data.size()) != 0) return;
      callback(msg, data.data(), data.size());
      return;
    }
  }
}

void IpcContext::receive_loop() {
  rk::platform::name_this_thread("ipc_recv");
  for (;;) {
    QueueBuf buf{};
    // Type 0 takes the oldest message of any type, which lets the wake message through.
    // MSG_NOERROR cuts an overlong message; without it the call would fail and leave that message
    // in the queue, to fail again each time.
    const ssize_t n = ::msgrcv(own_queue, &buf, sizeof buf.body, 0, MSG_NOERROR);
    // Tested before the result, so that a wake, an ordinary message or an error all end the loop
    // during shutdown. A message taken at this point is discarded.
    if (stopping.load()) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      IPC_LOGE("message get fialed! [%s]", std::strerror(errno));
      // A removed queue would make this spin: back off and make it again.
      ::usleep(100 * 1000);
      own_queue = open_queue(own_key, mode);
      continue;
    }
    // Also skips a wake message left in the queue by an earlier shutdown, when the loop had
    // already ended on another message.
    if (buf.mtype != kIpcMsgType) continue;
    const auto msg = decode_body(std::span<const uint8_t>(buf.body, static_cast<size_t>(n)));
    if (!msg) {
      IPC_LOGW("ipc malformed message dropped (%zd bytes)", n);
      continue;
    }
    // The job runs later, when this round's buffer is gone, so it gets its own copy of the
    // message.
    const IpcMsg copy = *msg;
    if (!pool.post([this, copy] { handle(copy); })) {
      IPC_LOGE("ipc worker queue full, message %08X dropped", static_cast<unsigned>(copy.id));
    }
  }
  IPC_LOGE("recv thread exit, should never be here.!");
}

// Checks the arguments, then opens the queue, the shared stores and the pool. *out is written only
// on success; on failure the unique_ptr frees the context. No message is read until
// ipc_recv_thread_start is called.
int ipc_init(const char* name, int name_len, const IpcAttr* attr, IpcCallback callback, IpcContext** out) {
  if (name_len < 0 || static_cast<size_t>(name_len) > kIpcNameMax) {
    IPC_LOGE("IPC token len is more then IPC_NAME_MAX defined.");
    return IPC_ERR_NAME_LEN;
  }
  if (name == nullptr || attr == nullptr || !callback || out == nullptr) {
    IPC_LOGE("IPC attr ,ipc_ctx and recv_cb is null.");
    return IPC_ERR_ARGS;
  }
  // name_len is an upper limit: the name ends at the first NUL before it.
  const std::string_view nm(name, strnlen(name, static_cast<size_t>(name_len)));
  // The slash is reserved for the token, which is "/" plus the name, and has its own error code,
  // so it is tested before the general name check.
  if (nm.find('/') != std::string_view::npos) {
    IPC_LOGE("IPC name mustn't contain '/'.");
    return IPC_ERR_NAME_SLASH;
  }
  if (!ipc_name_valid(nm) || attr->max_msgs <= 0 || attr->max_msgs > kMaxMsgs || attr->workers <= 0) {
    IPC_LOGE("IPC attr ,ipc_ctx and recv_cb is null.");
    return IPC_ERR_ARGS;
  }

  auto ctx = std::make_unique<IpcContext>();
  ctx->name = std::string(nm);
  ctx->token = "/" + ctx->name;
  ctx->key_base = attr->key_base;
  ctx->mode = attr->mode;
  ctx->callback = std::move(callback);
  ctx->own_key = ipc_token_key(ctx->token, ctx->key_base);
  IPC_LOGI("ipc max messages %d", attr->max_msgs);
  IPC_LOGI("ipc max message size %lu", static_cast<unsigned long>(attr->max_msg_size));
  IPC_LOGI("ipc token is %s", ctx->token.c_str());

  ctx->own_queue = open_queue(ctx->own_key, ctx->mode);
  if (ctx->own_queue < 0) {
    IPC_LOGE("ipc init message queue failed! [%s]", std::strerror(errno));
    return IPC_ERR_INIT;
  }
  // Bound what may wait in our queue; only the owner may do this, so a failure is harmless.
  struct msqid_ds ds {};
  if (::msgctl(ctx->own_queue, IPC_STAT, &ds) == 0) {
    // The kernel limit is in bytes: a max_msgs of 10 allows ten times kIpcBodySize to wait.
    ds.msg_qbytes = static_cast<msglen_t>(attr->max_msgs) * kIpcBodySize;
    ::msgctl(ctx->own_queue, IPC_SET, &ds);
  }

  {
    // Held until the end of this block, so the stores and the slot table are opened under one lock
    // and it is released before the pool starts.
    CreationLock lock;
    if (!lock.held()) {
      IPC_LOGE("ipc init user share memory failed! [%s]", "/tmp/ipcl.lock");
      return IPC_ERR_INIT;
    }
    ShmcAttributes sa;
    sa.mode = ctx->mode;
    int rc = ctx->shared.open("shmc_shared", sa);
    if (rc != SHMC_SUCCESS) {
      IPC_LOGE("ipc init user share memory failed! [%s]", shmc_strerror(rc));
      return IPC_ERR_INIT;
    }
    rc = ctx->msgq.open("shmc_msgq", sa);
    if (rc != SHMC_SUCCESS) {
      IPC_LOGE("ipc init message buffer share memory failed! [ipc_shmt-%s]", shmc_strerror(rc));
      return IPC_ERR_INIT;
    }
    // The slot table is optional: attached when somebody made it.
    ctx->slots_attached = ctx->slots.attach(ctx->name);
  }

  if (!ctx->pool.start(static_cast<size_t>(attr->workers), kMaxQueuedJobs)) {
    IPC_LOGE("ipc thread pool init failed! [%s]", ctx->name.c_str());
    return IPC_ERR_INIT;
  }
  *out = ctx.release();
  return IPC_OK;
}

// A second call while the thread exists does nothing and returns IPC_OK. The thread uses ctx
// directly, so the context must be released through ipc_deinit, which joins it first.
int ipc_recv_thread_start(IpcContext* ctx) {
  if (ctx == nullptr) return IPC_ERR_ARGS;
  if (ctx->recv_thread.joinable()) return IPC_OK;
  try {
    ctx->recv_thread = std::thread([ctx] { ctx->receive_loop(); });
  } catch (const std::system_error& e) {
    IPC_LOGE("ipc create receive thread failed! [%s][RC:%d]", ctx->name.c_str(), e.code().value());
    return IPC_ERR_THREAD;
  }
  return IPC_OK;
}

namespace {

// Stamps this endpoint's key and token on the message, replacing whatever the caller had there.
// The kind is checked before priv is overwritten, which catches many uninitialised messages.
bool fill_sender(IpcContext* ctx, IpcMsg* msg) {
  if (msg->kind_bits() > 3) {
    IPC_LOGE("msg->priv.type is error, maybe need to set msg_t = {} first.");
    return false;
  }
  msg->sender_key = ctx->own_key;
  std::memset(msg->sender, 0, sizeof msg->sender);
  // Copies at most one byte less than the field, so the zero fill leaves a terminating NUL.
  std::memcpy(msg->sender, ctx->token.data(), std::min(ctx->token.size(), sizeof msg->sender - 1));
  return true;
}

// A target is a slash followed by a valid name: "/" alone is too short and "cam" lacks the slash.
// The scan stops at kIpcTokenField bytes, even without a NUL.
bool target_valid(const char* to) {
  if (to == nullptr) return false;
  const std::string_view t(to, strnlen(to, kIpcTokenField));
  return t.size() >= 2 && t[0] == '/' && ipc_name_valid(t.substr(1));
}

}  // namespace

int ipc_send(IpcContext* ctx, const char* to, IpcMsg* msg) {
  if (ctx == nullptr || msg == nullptr || !target_valid(to)) return IPC_ERR_ARGS;
  if (!fill_sender(ctx, msg)) return IPC_ERR_SEND;
  // The payload kind sits in the low bits and the sequence number starts at bit 8: number 5 adds
  // 0x500.
  msg->priv = static_cast<uint32_t>(PayloadKind::none) | (static_cast<uint32_t>(ctx->seq.fetch_add(1)) << 8);
  msg->payload_len = 0;
  if (ctx->send_body(to, *msg) != 0) {
    IPC_LOGE("ipc set message failed! [ID:%08X:%s]", static_cast<unsigned>(msg->id), std::strerror(errno));
    return IPC_ERR_SEND;
  }
  return IPC_OK;
}

// Stores the payload before queueing the message, so that the receiver finds it when the message
// arrives. The key depends on priv, which must therefore be final before payload_key is called. A
// length of 0 sends a plain message, and the callback then gets a null pointer.
int ipc_send_data(IpcContext* ctx, const char* to, IpcMsg* msg, const void* data, int len) {
  if (ctx == nullptr || msg == nullptr || !target_valid(to) || len < 0 || (len > 0 && data == nullptr)) {
    return IPC_ERR_ARGS;
  }
  if (len == 0) return ipc_send(ctx, to, msg);
  if (!fill_sender(ctx, msg)) return IPC_ERR_SEND;
  msg->priv = static_cast<uint32_t>(PayloadKind::shared_cache) | (static_cast<uint32_t>(ctx->seq.fetch_add(1)) << 8);
  msg->payload_len = static_cast<uint32_t>(len);
  const std::string key = payload_key(ctx->token, msg->id, msg->priv);
  const int rc = ctx->shared.set(key, std::span<const uint8_t>(static_cast<const uint8_t*>(data), static_cast<size_t>(len)));
  if (rc != SHMC_SUCCESS) {
    IPC_LOGE("ipc share memeory set failed! [%s:%s] nval:%d", key.c_str(), shmc_strerror(rc), len);
    return IPC_ERR_SHM;
  }
  IPC_LOGD("ipc send data to recv %s shmc_key:%s len:%d", to, key.c_str(), len);
  if (ctx->send_body(to, *msg) != 0) {
    IPC_LOGE("ipc set message failed! [ID:%08X:%s]", static_cast<unsigned>(msg->id), std::strerror(errno));
    // No message will lead a receiver to this payload, so it is taken back here.
    ctx->shared.remove(key);
    return IPC_ERR_SEND;
  }
  return IPC_OK;
}

namespace {

// Gives a view into the caller's buffer, valid only as long as that buffer. The name ends at the
// first NUL, so "cfg" with a length of 4 gives the same key as with 3.
bool name_arg(const char* name, int name_len, std::string_view* out) {
  if (name == nullptr || name_len <= 0 || static_cast<uint32_t>(name_len) > kShmcMaxKey) return false;
  *out = std::string_view(name, strnlen(name, static_cast<size_t>(name_len)));
  return !out->empty();
}

}  // namespace

// Stores a value in the same store that carries message payloads, so both compete for its space.
// An empty value is accepted; flags has no effect.
int ipc_set(IpcContext* ctx, const char* name, int name_len, const void* value, int len, int flags) {
  (void)flags;
  std::string_view key;
  if (ctx == nullptr || !name_arg(name, name_len, &key) || len < 0 || (len > 0 && value == nullptr)) {
    return IPC_ERR_ARGS;
  }
  const int rc = ctx->shared.set(key, std::span<const uint8_t>(static_cast<const uint8_t*>(value), static_cast<size_t>(len)));
  if (rc != SHMC_SUCCESS) {
    IPC_LOGE("ipc share memeory write failed! [%.*s][%s]", static_cast<int>(key.size()), key.data(), shmc_strerror(rc));
    return IPC_ERR_SHM;
  }
  return IPC_OK;
}

// *size is the buffer's capacity on entry and the length reported by the store on success; on
// failure it is left unchanged. item has no effect.
int ipc_vget(IpcContext* ctx, const char* name, int name_len, void* buf, int* size, void* item) {
  (void)item;
  std::string_view key;
  if (ctx == nullptr || !name_arg(name, name_len, &key) || buf == nullptr || size == nullptr || *size < 0) {
    return IPC_ERR_ARGS;
  }
  size_t len = 0;
  const int rc = ctx->shared.get(key, std::span<uint8_t>(static_cast<uint8_t*>(buf), static_cast<size_t>(*size)), &len);
  if (rc != SHMC_SUCCESS) {
    IPC_LOGE("ipc share memeory write failed! [%.*s][%s]", static_cast<int>(key.size()), key.data(), shmc_strerror(rc));
    return IPC_ERR_SHM;
  }
  *size = static_cast<int>(len);
  return IPC_OK;
}

// The order matters: the flag is set before the wake, so the loop sees it when msgrcv returns; the
// thread is joined before the pool stops, so no further jobs are posted; and the pool stops before
// the delete, since jobs use the context. The queue itself is not removed, so waiting messages
// remain for the next start.
void ipc_deinit(IpcContext* ctx) {
  if (ctx == nullptr) return;
  ctx->stopping.store(true);
  if (ctx->recv_thread.joinable()) {
    QueueBuf wake{};
    wake.mtype = kWakeType;
    if (::msgsnd(ctx->own_queue, &wake, 0, IPC_NOWAIT) != 0) {
      // Full queue: the receive loop sees the flag at its next message; drain one to wake it.
      ::msgsnd(ctx->own_queue, &wake, 0, 0);
    }
    ctx->recv_thread.join();
  }
  ctx->pool.stop();
  delete ctx;
}

int32_t ipc_own_key(const IpcContext* ctx) { return ctx == nullptr ? -1 : ctx->own_key; }

// Removes the queues and shared memory objects that outlive the processes. For "/cam" the queue
// key comes from the full token and the object name is "cam". A process still running notices
// through queue errors and creates its queue again.
void ipc_remove_bus(const char* const* tokens, size_t count, int32_t key_base) {
  for (size_t i = 0; i < count; ++i) {
    const std::string_view token(tokens[i]);
    // Without IPC_CREAT this only looks the queue up, so a queue that does not exist is not
    // created just to be removed.
    const int q = ::msgget(static_cast<key_t>(ipc_token_key(token, key_base)), 0);
    if (q >= 0) ::msgctl(q, IPC_RMID, nullptr);
    if (token.size() > 1) shm_object_unlink(token.substr(1));
  }
  shm_object_unlink("shmc_shared");
  shm_object_unlink("shmc_msgq");
}

}  // namespace rk::ipc
