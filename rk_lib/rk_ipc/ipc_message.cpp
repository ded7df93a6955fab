/*
 * Converts the bus message between its struct and its wire bytes, and derives the queue keys and
 * payload keys that sender and receiver must compute alike. Sending goes from encode_body through
 * encode_record, which writes each number byte by byte so that host byte order does not matter.
 * Receiving goes through decode_body, which yields a message only after its length, sender token
 * and payload kind have passed.
 */
#include "ipc_message.h"

#include <cstdio>
#include <cstring>

namespace rk::ipc {
namespace {

void put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

std::string_view IpcMsg::sender_token() const {
  return std::string_view(sender, strnlen(sender, sizeof sender));
}

// The leading slash sits at position 0 and adds nothing. With base 1520, "/RKAPP" gives 1520 + 82
// + 2*75 + 3*65 + 4*80 + 5*80 = 2667.
int32_t ipc_token_key(std::string_view token, int32_t base) {
  int64_t sum = base;
  for (size_t i = 0; i < token.size(); ++i) {
    sum += static_cast<int64_t>(i) * static_cast<unsigned char>(token[i]);
  }
  return static_cast<int32_t>(sum);
}

bool ipc_name_valid(std::string_view name) {
  return !name.empty() && name.size() <= kIpcNameMax && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::array<uint8_t, kIpcRecordSize> encode_record(const IpcMsg& msg) {
  // Bytes 4 to 11 are not written below and stay zero.
  std::array<uint8_t, kIpcRecordSize> r{};
  put32(&r[0], msg.id);
  put32(&r[12], static_cast<uint32_t>(msg.sender_key));
  put32(&r[16], msg.payload_len);
  put32(&r[20], msg.priv);
  put32(&r[24], msg.slot);
  std::memcpy(&r[28], msg.sender, kIpcTokenField);
  // The last byte of the sender field is forced to zero, so a full field still goes out
  // terminated.
  r[kIpcRecordSize - 1] = 0;
  return r;
}

std::array<uint8_t, kIpcBodySize> encode_body(const IpcMsg& msg) {
  std::array<uint8_t, kIpcBodySize> b{};
  put32(&b[0], static_cast<uint32_t>(kIpcRecordSize));
  const auto r = encode_record(msg);
  std::memcpy(&b[4], r.data(), r.size());
  return b;
}

std::optional<IpcMsg> decode_body(std::span<const uint8_t> body) {
  if (body.size() < 4 + kIpcRecordSize || body.size() > kIpcMaxBody) return std::nullopt;
  if (get32(body.data()) != kIpcRecordSize) return std::nullopt;
  const uint8_t* r = body.data() + 4;
  IpcMsg m;
  m.id = get32(r);
  m.sender_key = static_cast<int32_t>(get32(r + 12));
  m.payload_len = get32(r + 16);
  m.priv = get32(r + 20);
  m.slot = get32(r + 24);
  std::memcpy(m.sender, r + 28, kIpcTokenField);
  // The terminator must be inside the field before the token is taken: slash, up to 10 characters
  // and NUL fill exactly 12 bytes.
  if (std::memchr(m.sender, 0, kIpcTokenField) == nullptr) return std::nullopt;
  const std::string_view token = m.sender_token();
  if (token.size() < 2 || token[0] != '/' || !ipc_name_valid(token.substr(1))) return std::nullopt;
  if (m.kind_bits() > static_cast<uint32_t>(PayloadKind::slot_table)) return std::nullopt;
  return m;
}

// Sender "/RKAPP", id 0x70001 and priv 0x301 (sequence 3, kind 1) give "/RKAPP70001301".
std::string payload_key(std::string_view sender_token, uint32_t id, uint32_t priv) {
  char hex[24];
  std::snprintf(hex, sizeof hex, "%x%x", static_cast<unsigned>(id), static_cast<unsigned>(priv));
  std::string key(sender_token);
  key += hex;
  return key;
}

}  // namespace rk::ipc
