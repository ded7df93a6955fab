/*
 * Computes CRC-32 and two CRC-16 variants one byte at a time from tables built at compile time.
 * Both CRC-16 forms run the same loop and differ in their starting value.
 */
#include "rk_crc.h"

#include <array>

namespace rk {
namespace {

constexpr std::array<uint32_t, 256> make_crc32_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Lowest bit first: the polynomial is XORed in when a 1 is shifted out. Entry 0x80 shifts down
    // to 1 in seven steps, and the eighth leaves 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint16_t, 256> make_crc16_a001_table() {
  std::array<uint16_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i);
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? static_cast<uint16_t>(0xA001u ^ (c >> 1)) : static_cast<uint16_t>(c >> 1);
    t[i] = c;
  }
  return t;
}

constexpr auto kCrc32Table = make_crc32_table();
constexpr auto kCrc16Table = make_crc16_a001_table();

uint16_t crc16_a001(uint16_t crc, std::span<const uint8_t> data) {
  for (uint8_t b : data) crc = static_cast<uint16_t>((crc >> 8) ^ kCrc16Table[(crc ^ b) & 0xFFu]);
  return crc;
}

}  // namespace

uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> data) {
  // This undoes the inversion that ended the previous call, so chunks chain; a start of 0 becomes
  // 0xFFFFFFFF.
  crc = ~crc;
  for (uint8_t b : data) crc = kCrc32Table[(crc ^ b) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}

uint16_t crc16_arc_update(uint16_t crc, std::span<const uint8_t> data) { return crc16_a001(crc, data); }

uint16_t crc16_modbus(std::span<const uint8_t> data) { return crc16_a001(0xFFFF, data); }

}  // namespace rk

uint32_t rk_crc32(const char* data, int len) {
  if (data == nullptr || len <= 0) return 0;
  return rk::crc32(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(len)));
}
