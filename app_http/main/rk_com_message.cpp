/*
 * Carries command records between threads and to the recorder over two System V message queues.
 * open_message_queues must run first: until then both ids are -1, and sends and receives fail at
 * once. A send encodes the record into 20 bytes behind the message type, and receive_now reverses
 * that. Neither direction blocks, so callers must cope with a refused send and poll for input.
 */
#include "rk_com_message.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "rk_log.h"
#include "rk_platform.h"

namespace rk::http {
namespace {

std::atomic<int> gAppQueue{-1};
std::atomic<int> gCardvQueue{-1};

// The layout msgsnd and msgrcv require: a long type first, then the payload. The sizes passed to
// them count the body alone.
struct Wire {
  long mtype;
  uint8_t body[kMessageBodySize];
};

void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get_u32(const uint8_t* p) {
  // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

int open_queue(const char* key_file) {
  const std::string real = rk::platform::board_path(key_file);
  // The key file is created when missing (the key is made from it).
  if (!rk::platform::file_exists(key_file)) {
    rk::platform::make_dirs("/tmp", 01777);
    rk::platform::write_text(key_file, "", 0660);
  }
  // ftok builds the key from the file's identity and the project id, so the file must exist, and
  // both ends must use the same file and 122 to meet on one queue.
  const key_t key = ::ftok(real.c_str(), 122);
  if (key == -1) {
    RK_FILE_LOGE("ftok error");
    return -1;
  }
  // Opens the queue if it already exists. Such a queue outlives the process, so messages left from
  // an earlier run can still be received.
  const int id = ::msgget(key, IPC_CREAT | 0660);
  if (id < 0) {
    RK_FILE_LOGE("MsgQueueId = %#x\n", static_cast<unsigned>(key));
    RK_FILE_LOGE("msgget failed errno.%02d is: %s\n", errno, strerror(errno));
  }
  return id;
}

int send_on(int queue, RkComMessage* msg) {
  if (msg == nullptr || queue < 0) return -1;
  msg->msgType = 1;
  Wire w{1, {}};
  const MessageBody body = encode_message(*msg);
  std::memcpy(w.body, body.data(), body.size());
  // With IPC_NOWAIT a full queue gives -1 and the message isn't queued; there is no retry here.
  return ::msgsnd(queue, &w, sizeof w.body, IPC_NOWAIT) == 0 ? 0 : -1;
}

int recv_on(int queue, RkComMessage* msg) {
  if (msg == nullptr) return -1;
  auto m = receive_now(queue);
  if (!m) return -1;
  *msg = *m;
  return 0;
}

}  // namespace

// Writes the words low byte first: command 0x112 becomes 12 01 00 00. The reserved word is sent as
// 0 whatever the record holds.
MessageBody encode_message(const RkComMessage& m) {
  MessageBody b{};
  put_u32(&b[0], static_cast<uint32_t>(m.cmdId));
  put_u32(&b[4], 0);
  put_u32(&b[8], static_cast<uint32_t>(m.arg0));
  put_u32(&b[12], static_cast<uint32_t>(m.arg1));
  put_u32(&b[16], static_cast<uint32_t>(m.arg2));
  return b;
}

std::optional<RkComMessage> decode_message(std::span<const uint8_t> body) {
  if (body.size() < kMessageBodySize) return std::nullopt;
  RkComMessage m{};
  m.msgType = 1;
  m.cmdId = static_cast<int32_t>(get_u32(&body[0]));
  m.reserved = static_cast<int32_t>(get_u32(&body[4]));
  m.arg0 = static_cast<int32_t>(get_u32(&body[8]));
  m.arg1 = static_cast<int32_t>(get_u32(&body[12]));
  m.arg2 = static_cast<int32_t>(get_u32(&body[16]));
  return m;
}

const char* command_name(uint32_t cmd) {
  switch (cmd) {
    case CMD_KEY: return "CMD_KEY";
    case CMD_SD: return "CMD_SD";
    case CMD_LED: return "CMD_LED";
    case CMD_FILE: return "CMD_FILE";
    case CMD_POWEROFF: return "CMD_POWEROFF";
    case CMD_VENC: return "CMD_VENC";
    default: return "unknown";
  }
}

// Both queues are tried even if the first fails, so after -1 one of them may still work.
int open_message_queues() {
  gAppQueue = open_queue("/tmp/rk_message");
  gCardvQueue = open_queue("/tmp/cardv_message");
  return gAppQueue >= 0 && gCardvQueue >= 0 ? 0 : -1;
}

void reset_message_queues() {
  gAppQueue = -1;
  gCardvQueue = -1;
}

std::optional<RkComMessage> receive_now(int queue_id) {
  if (queue_id < 0) return std::nullopt;
  Wire w{};
  // MSG_NOERROR cuts a longer message to 20 bytes; without it the call would fail and leave that
  // message at the head of the queue. A shorter one is already removed and is dropped below, so
  // nullopt doesn't prove the queue is empty.
  const ssize_t n = ::msgrcv(queue_id, &w, sizeof w.body, 1, IPC_NOWAIT | MSG_NOERROR);
  if (n < static_cast<ssize_t>(kMessageBodySize)) return std::nullopt;
  return decode_message(w.body);
}

int app_queue_id() { return gAppQueue; }
int cardv_queue_id() { return gCardvQueue; }

}  // namespace rk::http

int rk_com_message_send_to_app(RkComMessage* msg) { return rk::http::send_on(rk::http::gAppQueue, msg); }
int rk_com_message_recv_from_app(RkComMessage* msg) { return rk::http::recv_on(rk::http::gAppQueue, msg); }
int rk_com_message_send_to_cardv(RkComMessage* msg) { return rk::http::send_on(rk::http::gCardvQueue, msg); }
int rk_com_message_recv_from_cardv(RkComMessage* msg) { return rk::http::recv_on(rk::http::gCardvQueue, msg); }

int rk_post_to_app(uint32_t cmd, int32_t arg0, int32_t arg1, int32_t arg2) {
  RkComMessage m{1, static_cast<int32_t>(cmd), 0, arg0, arg1, arg2};
  return rk_com_message_send_to_app(&m);
}
int rk_post_to_cardv(uint32_t cmd, int32_t arg0, int32_t arg1, int32_t arg2) {
  RkComMessage m{1, static_cast<int32_t>(cmd), 0, arg0, arg1, arg2};
  return rk_com_message_send_to_cardv(&m);
}
