/*
 * Adapts the common CRC routine to this protocol's byte order and compares received values with
 * it.
 */
#include "rk_acm_crc.h"

#include <span>

#include "rk_crc.h"

uint16_t makeCrc(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) return 0xFFFF;
  const uint16_t standard = rk::crc16_modbus(std::span<const uint8_t>(data, length));
  // For "123456789", 0x4B37 becomes 0x374B.
  return static_cast<uint16_t>((standard >> 8) | (standard << 8));
}

int crcCheck(const uint8_t* data, size_t length, uint16_t crc) { return makeCrc(data, length) == crc ? 0 : -1; }
