// A register file in memory standing in for the link: reads come from the file (or fail for
// registers marked unreadable), every write is recorded in order.
#pragma once

#include <array>
#include <deque>
#include <map>
#include <set>
#include <vector>

#include "rk_mcu_port.h"

namespace rk::test {

class FakeRegisterPort : public rk::mcu::RegisterPort {
 public:
  std::array<int, 256> regs{};
  std::set<uint8_t> unreadable;
  // Successive reads of a register answer these values first (-1: a failed read).
  std::map<uint8_t, std::deque<int>> sequence;
  std::vector<int> read_log;
  std::vector<std::vector<rk::mcu::RegValue>> exchanges;  // one entry per write request
  int fail_next_writes = 0;                               // that many write requests fail

  int read_register(uint8_t reg) override {
    read_log.push_back(reg);
    auto seq = sequence.find(reg);
    if (seq != sequence.end() && !seq->second.empty()) {
      const int v = seq->second.front();
      seq->second.pop_front();
      return v;
    }
    if (unreadable.count(reg) != 0) return -1;
    return regs[reg];
  }
  int write_register(uint8_t reg, uint8_t value) override {
    const rk::mcu::RegValue p{reg, value};
    return record(std::span<const rk::mcu::RegValue>(&p, 1));
  }
  int write_registers(std::span<const rk::mcu::RegValue> pairs) override { return record(pairs); }

  // Every pair written, across all requests.
  std::vector<rk::mcu::RegValue> all_writes() const {
    std::vector<rk::mcu::RegValue> out;
    for (const auto& e : exchanges) out.insert(out.end(), e.begin(), e.end());
    return out;
  }

 private:
  int record(std::span<const rk::mcu::RegValue> pairs) {
    exchanges.emplace_back(pairs.begin(), pairs.end());
    if (fail_next_writes > 0) {
      --fail_next_writes;
      return -1;
    }
    for (const auto& p : pairs) regs[p.reg] = p.value;
    return 0;
  }
};

}  // namespace rk::test
