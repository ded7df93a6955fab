// The application queue and the recorder's queue of trailcam-http: every thread posts the
// message record (rk_http_common.h) to the message loop, and the recorder gets the same
// record on its own queue: five little-endian 32-bit words (command, reserved, three
// arguments) behind the queue's message type, which is always 1.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "rk_http_common.h"

// Commands to the recorder.
enum RkCardvCmd : uint32_t {
  CARDV_CMD_STOP_RECORD = 0x111,
  CARDV_CMD_CAPTURE = 0x112,
  CARDV_CMD_STORAGE_RETRY = 0x113,
  CARDV_CMD_CAPTURE_SETTINGS = 0x114,
};

namespace rk::http {

inline constexpr size_t kMessageBodySize = 20;
using MessageBody = std::array<uint8_t, kMessageBodySize>;

MessageBody encode_message(const RkComMessage& m);
std::optional<RkComMessage> decode_message(std::span<const uint8_t> body);
const char* command_name(uint32_t cmd);

// The queues: the application's ("/tmp/rk_message") and the recorder's ("/tmp/cardv_message"),
// both project id 122, mode 0660. 0, or -1 (the queue then stays unusable and sends fail).
int open_message_queues();
// Forgets the queue ids (tests).
void reset_message_queues();

// Non-blocking receive on a queue id; nullopt when nothing is waiting.
std::optional<RkComMessage> receive_now(int queue_id);
int app_queue_id();
int cardv_queue_id();

}  // namespace rk::http

// 0 or -1; a null record is refused; the type is forced to 1.
int rk_com_message_send_to_app(RkComMessage* msg);
int rk_com_message_recv_from_app(RkComMessage* msg);
int rk_com_message_send_to_cardv(RkComMessage* msg);
int rk_com_message_recv_from_cardv(RkComMessage* msg);
// Convenience for the many "post this command" sites.
int rk_post_to_app(uint32_t cmd, int32_t arg0 = 0, int32_t arg1 = 0, int32_t arg2 = 0);
int rk_post_to_cardv(uint32_t cmd, int32_t arg0 = 0, int32_t arg1 = 0, int32_t arg2 = 0);
