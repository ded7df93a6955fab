// CRC of the disconnection notice: CRC-16/MODBUS with the two bytes of the standard value
// swapped, so that writing the result high byte first puts the standard CRC on the wire low
// byte first ("123456789" -> 0x374B).
#pragma once

#include <cstddef>
#include <cstdint>

uint16_t makeCrc(const uint8_t* data, size_t length);
// 0 when crc equals makeCrc of the data, else -1.
int crcCheck(const uint8_t* data, size_t length, uint16_t crc);
