// What the MCU operations need from the link: read one register, write one, write several.
// The link implements it; tests use a register file in memory.
#pragma once

#include <cstdint>
#include <span>

#include "rk_mcu_frame.h"

namespace rk::mcu {

class RegisterPort {
 public:
  virtual ~RegisterPort() = default;
  // The register's value 0..255, or -1 when the read failed.
  virtual int read_register(uint8_t reg) = 0;
  // 0 on success, -1 on failure.
  virtual int write_register(uint8_t reg, uint8_t value) = 0;
  // All pairs in one exchange where the edition allows it; 0 on success, -1 on failure.
  virtual int write_registers(std::span<const RegValue> pairs) = 0;
};

}  // namespace rk::mcu
