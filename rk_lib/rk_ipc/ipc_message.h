// The bus message: a 40-byte little-endian record carried in a SysV queue message of type
// 10 whose 48-byte body is a 32-bit length (40), the record and 4 zero bytes. Every field
// of a received record comes from another process and is checked before use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rk::ipc {

inline constexpr long kIpcMsgType = 10;
inline constexpr size_t kIpcRecordSize = 40;
inline constexpr size_t kIpcBodySize = 48;
inline constexpr size_t kIpcMaxBody = 56;     // receivers accept bodies up to this size
inline constexpr size_t kIpcNameMax = 10;     // a process name, without the slash
inline constexpr size_t kIpcTokenField = 12;  // sender token field, NUL-terminated
inline constexpr int32_t kIpcKeyBase = 1520;

enum class PayloadKind : uint8_t { none = 0, shared_cache = 1, slot_table = 2 };

struct IpcMsg {
  uint32_t id = 0;
  int32_t sender_key = 0;
  uint32_t payload_len = 0;
  uint32_t priv = 0;  // payload kind in bits 0..7, sequence number in bits 8..23
  uint32_t slot = 0;  // slot index for PayloadKind::slot_table
  char sender[kIpcTokenField] = {};

  uint32_t kind_bits() const { return priv & 0xffu; }
  uint16_t seq() const { return static_cast<uint16_t>((priv >> 8) & 0xffffu); }
  std::string_view sender_token() const;
};

// The queue key of a token ("/RKAPP"): base plus the sum of position x character code,
// positions counted from 0.
int32_t ipc_token_key(std::string_view token, int32_t base = kIpcKeyBase);

// A process name is 1..10 characters without a slash.
bool ipc_name_valid(std::string_view name);

std::array<uint8_t, kIpcRecordSize> encode_record(const IpcMsg& msg);
std::array<uint8_t, kIpcBodySize> encode_body(const IpcMsg& msg);
// nullopt for a body that is too short or too long, a wrong length word, a sender token
// that is not a NUL-terminated "/name" or a payload kind this bus does not know.
std::optional<IpcMsg> decode_body(std::span<const uint8_t> body);

// Key of a kind-1 payload in the shared cache: the sender token, the message id in
// hexadecimal and the priv field in hexadecimal, without separators.
std::string payload_key(std::string_view sender_token, uint32_t id, uint32_t priv);

}  // namespace rk::ipc
