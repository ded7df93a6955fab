/*
 * Builds the request frames sent to the MCU and validates and unpacks the frames that come back,
 * without any state. The encoders assemble command and body and let wrap add header, CRC and
 * trailer. In the other direction frame_length derives the expected size from the command byte,
 * check_frame combines it with the marker and CRC tests, and the two extractors read fields only
 * from frames it calls well formed.
 */
#include "rk_mcu_frame.h"

#include <algorithm>

#include "rk_crc.h"

namespace rk::mcu {
namespace {

Frame wrap(std::span<const uint8_t> command_and_body) {
  Frame f;
  // The command byte is counted both in the input and in kFrameOverhead, hence the - 1: 3 input
  // bytes make a 9-byte frame.
  f.reserve(command_and_body.size() + kFrameOverhead - 1);
  f.push_back(kHead0);
  f.push_back(kHead1);
  f.insert(f.end(), command_and_body.begin(), command_and_body.end());
  const uint16_t crc = frame_crc(command_and_body);
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc & 0xFF));
  f.push_back(kTail0);
  f.push_back(kTail1);
  return f;
}

bool is_nine_byte_kind(uint8_t command) {
  switch (static_cast<Command>(command)) {
    case Command::read:
    case Command::write:
    case Command::report:
    case Command::report_alt:
      return true;
    default:
      return false;
  }
}

}  // namespace

uint16_t frame_crc(std::span<const uint8_t> command_and_body) { return rk::crc16_arc(command_and_body); }

Frame encode_read(uint8_t reg) {
  const uint8_t body[] = {static_cast<uint8_t>(Command::read), reg};
  return wrap(body);
}

Frame encode_write(uint8_t reg, uint8_t value) {
  const uint8_t body[] = {static_cast<uint8_t>(Command::write), reg, value};
  return wrap(body);
}

Frame encode_report_ack(uint8_t reg, uint8_t value) {
  const uint8_t body[] = {static_cast<uint8_t>(Command::report), reg, value};
  return wrap(body);
}

std::optional<Frame> encode_write_many(std::span<const RegValue> pairs) {
  // The limit of 124 pairs gives 2 * 124 + 8 = 256 bytes and also keeps the count within its
  // single byte.
  if (pairs.empty() || pairs.size() > kMaxPairs) return std::nullopt;
  std::vector<uint8_t> body;
  body.reserve(2 + pairs.size() * 2);
  body.push_back(static_cast<uint8_t>(Command::write_many));
  body.push_back(static_cast<uint8_t>(pairs.size()));
  for (const RegValue& p : pairs) {
    body.push_back(p.reg);
    body.push_back(p.value);
  }
  return wrap(body);
}

LengthDecision frame_length(std::span<const uint8_t> head) {
  if (head.size() < 3) return {LengthRule::need_more, 0};
  const uint8_t command = head[2];
  if (is_nine_byte_kind(command)) return {LengthRule::fixed, 9};
  if (command == static_cast<uint8_t>(Command::write_many)) {
    if (head.size() < 4) return {LengthRule::need_more, 0};
    // The pair count sits at index 3, so three pairs give 2 * 3 + 8 = 14 bytes.
    return {LengthRule::fixed, 2u * head[3] + 8u};
  }
  // Refusals and firmware-transfer replies have no length the command fixes.
  return {LengthRule::scan_for_trailer, 0};
}

FrameCheck check_frame(std::span<const uint8_t> frame) {
  FrameCheck c;
  const size_t n = frame.size();
  if (n < kFrameOverhead || frame[0] != kHead0 || frame[1] != kHead1 || frame[n - 2] != kTail0 ||
      frame[n - 1] != kTail1) {
    return c;
  }
  const LengthDecision len = frame_length(frame);
  // The length rules describe the MCU's replies: an 8-byte request from encode_read is rejected
  // here, because its command promises 9.
  if (len.rule == LengthRule::need_more || (len.rule == LengthRule::fixed && len.length != n)) return c;
  c.well_formed = true;
  c.crc_received = static_cast<uint16_t>(frame[n - 4] << 8 | frame[n - 3]);
  // n - 6 leaves out header, CRC and trailer, so a 9-byte frame is summed over 3 bytes from index
  // 2.
  c.crc_computed = frame_crc(frame.subspan(2, n - 6));
  c.crc_ok = c.crc_received == c.crc_computed;
  return c;
}

std::optional<RegValue> frame_reg_value(std::span<const uint8_t> frame) {
  if (frame.size() != 9 || !check_frame(frame).well_formed) return std::nullopt;
  return RegValue{frame[3], frame[4]};
}

std::optional<std::vector<RegValue>> frame_pairs(std::span<const uint8_t> frame) {
  if (frame_command(frame) != static_cast<uint8_t>(Command::write_many) || !check_frame(frame).well_formed) {
    return std::nullopt;
  }
  // The length check has tied this count to the frame's size, so index 5 + 2 * i stays inside the
  // frame.
  const size_t count = frame[3];
  std::vector<RegValue> pairs;
  pairs.reserve(count);
  for (size_t i = 0; i < count; ++i) pairs.push_back({frame[4 + 2 * i], frame[5 + 2 * i]});
  return pairs;
}

// Stops at the first match without comparing later positions. Sent {10,1},{11,2} against returned
// {10,0},{11,2} is confirmed with position 0 listed; if either list is empty, nothing is confirmed
// or listed.
ManyAckVerdict compare_many_ack(std::span<const RegValue> sent, std::span<const RegValue> returned) {
  ManyAckVerdict v;
  const size_t n = std::min(sent.size(), returned.size());
  for (size_t i = 0; i < n; ++i) {
    if (sent[i] == returned[i]) {
      v.confirmed = true;
      return v;
    }
    v.differing_before.push_back(i);
  }
  return v;
}

}  // namespace rk::mcu
