// Checksums of the system: CRC-32 (IEEE 802.3, as zlib), CRC-16/ARC (MCU frames, MCU
// firmware images) and CRC-16/MODBUS (device-service frames).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace rk {

// Incremental form: crc = crc32_update(crc, chunk) starting from 0.
uint32_t crc32_update(uint32_t crc, std::span<const uint8_t> data);
inline uint32_t crc32(std::span<const uint8_t> data) { return crc32_update(0, data); }

// CRC-16/ARC: reflected polynomial 0xA001, initial 0x0000, no final XOR.
uint16_t crc16_arc_update(uint16_t crc, std::span<const uint8_t> data);
inline uint16_t crc16_arc(std::span<const uint8_t> data) { return crc16_arc_update(0, data); }

// CRC-16/MODBUS: reflected polynomial 0xA001, initial 0xFFFF, no final XOR.
uint16_t crc16_modbus(std::span<const uint8_t> data);

}  // namespace rk

// The system's name: CRC-32 of len bytes; 0 for an empty input or a negative length.
uint32_t rk_crc32(const char* data, int len);
