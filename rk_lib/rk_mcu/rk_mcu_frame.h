// The MCU register protocol as pure functions: building request frames and checking and
// taking apart the frames the MCU sends. No I/O here, so every rule is testable from tables.
//
// Frame: 55 AA <command> <body> <CRC high> <CRC low> FF EE, where the CRC is CRC-16/ARC over
// the command byte and the body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace rk::mcu {

inline constexpr uint8_t kHead0 = 0x55;
inline constexpr uint8_t kHead1 = 0xAA;
inline constexpr uint8_t kTail0 = 0xFF;
inline constexpr uint8_t kTail1 = 0xEE;

// Header (2), command (1), CRC (2), trailer (2).
inline constexpr size_t kFrameOverhead = 7;

enum class Command : uint8_t {
  read = 0x01,
  write = 0x03,
  write_many = 0x04,
  report = 0x05,
  report_alt = 0x06,
  fw_reply_ec = 0xEC,
  fw_reply_ee = 0xEE,
  fw_reply_ef = 0xEF,
  refusal = 0xFF,
};

// One frame must fit the 256-byte request and acknowledgement buffers.
inline constexpr size_t kMaxFrame = 256;
// The most pairs a write-several frame can carry within kMaxFrame (2N + 8 bytes).
inline constexpr size_t kMaxPairs = (kMaxFrame - 8) / 2;

struct RegValue {
  uint8_t reg = 0;
  uint8_t value = 0;
  friend bool operator==(const RegValue&, const RegValue&) = default;
};

using Frame = std::vector<uint8_t>;

// CRC-16/ARC over command and body, as the frame carries it.
uint16_t frame_crc(std::span<const uint8_t> command_and_body);

// Request frames of the processor.
Frame encode_read(uint8_t reg);                         // 8 bytes
Frame encode_write(uint8_t reg, uint8_t value);         // 9 bytes
Frame encode_report_ack(uint8_t reg, uint8_t value);    // 9 bytes, echoes the report
// Write-several frame; nullopt when there are no pairs or more than kMaxPairs.
std::optional<Frame> encode_write_many(std::span<const RegValue> pairs);

// Where a frame ends, decided from its command byte: the fixed-length kinds never need a
// scan for FF EE, which can also occur inside a CRC.
enum class LengthRule { fixed, need_more, scan_for_trailer };
struct LengthDecision {
  LengthRule rule = LengthRule::need_more;
  size_t length = 0;  // with `fixed`
};
// `head` starts at 55 AA and holds what has arrived so far (at least 3 bytes for a decision).
LengthDecision frame_length(std::span<const uint8_t> head);

// Result of checking a whole frame (header, trailer, length, CRC).
struct FrameCheck {
  bool well_formed = false;  // header, trailer and length agree
  bool crc_ok = false;
  uint16_t crc_received = 0;
  uint16_t crc_computed = 0;
  bool ok() const { return well_formed && crc_ok; }
};
FrameCheck check_frame(std::span<const uint8_t> frame);

inline uint8_t frame_command(std::span<const uint8_t> frame) { return frame.size() > 2 ? frame[2] : 0; }

// Register and value of a 9-byte frame (read/write acknowledgement, report); nullopt when
// the frame is not a well-formed 9-byte frame. The CRC is checked separately.
std::optional<RegValue> frame_reg_value(std::span<const uint8_t> frame);
// The pairs of a well-formed write-several frame; nullopt when malformed.
std::optional<std::vector<RegValue>> frame_pairs(std::span<const uint8_t> frame);

// Write-several confirmation: the first position whose returned pair equals the sent pair
// confirms the write; the positions that differ before it are reported for the log.
struct ManyAckVerdict {
  bool confirmed = false;
  std::vector<size_t> differing_before;  // positions that differed before the match
};
ManyAckVerdict compare_many_ack(std::span<const RegValue> sent, std::span<const RegValue> returned);

}  // namespace rk::mcu
