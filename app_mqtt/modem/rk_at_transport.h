// What a modem dialogue needs from the AT port. The real AtChannel implements it; tests of
// the step machines put a scripted module behind it.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace rk::modem {

class AtTransport {
 public:
  virtual ~AtTransport() = default;

  // Opens the port when needed (discovery, retries, one module reset); the descriptor
  // (> 0) or a negative value when the port cannot be had or the camera is shutting down.
  virtual int ensure_open() = 0;
  // The open descriptor, -1 when closed.
  virtual int descriptor() const = 0;
  // Writes the bytes; their count, or -1 (the port is gone or the write was short).
  virtual int write_command(std::string_view bytes) = 0;
  // Timed read: waits `wait_ms`, then hands over the answer that has been complete (silent
  // for 20 ms) by then; "" when nothing was delivered.
  virtual std::string read_answer(int wait_ms) = 0;
  virtual void close() = 0;
  // Hard reset of the module (through the MCU); closes the port and waits for the module.
  virtual void module_reset() = 0;
  // How many module resets this run has seen; what was brought up before a reset (the
  // USB data path) must be brought up again after it.
  virtual int reset_count() const = 0;

  // Held for a whole exchange or step machine, so dialogues from several threads (command
  // pipe, cloud queries, power-off) never interleave on the port. Recursive: a machine may
  // run a smaller operation inside one of its steps.
  virtual std::recursive_mutex& exchange_mutex() = 0;

  // Values (the APN password) that must never appear in a log line; every trace of the
  // port masks them.
  virtual void add_secret(std::string_view secret) = 0;
  virtual std::string masked(std::string_view text) const = 0;
};

}  // namespace rk::modem
