/*
 * Holds the installed measurement source and the last good pack, battery and DC readings. Reads go
 * through read_into, which takes the current source and stores a valid value in the matching
 * atomic word. A failed read leaves that word alone, so later queries still see the older value.
 */
#include "rk_measurements.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace rk::board {
namespace {

class NotAvailable : public MeasurementSource {
 public:
  std::optional<int32_t> read_int(std::string_view) override { return std::nullopt; }
};

struct SourceSlot {
  std::mutex mutex;
  std::shared_ptr<MeasurementSource> source = std::make_shared<NotAvailable>();
};

SourceSlot& slot() {
  static SourceSlot s;
  return s;
}

// Last good values; -1 means never read. Plain atomic words: readers only need a value
// that was true at some moment.
std::atomic<int64_t> g_battery{-1};
std::atomic<int64_t> g_pack{-1};
std::atomic<int64_t> g_dc{-1};

std::optional<uint32_t> get(const std::atomic<int64_t>& word) {
  const int64_t v = word.load();
  if (v < 0) return std::nullopt;
  return static_cast<uint32_t>(v);
}

}  // namespace

// Returns a shared copy, so a reader keeps its source alive even if another is installed
// meanwhile.
std::shared_ptr<MeasurementSource> measurement_source() {
  std::lock_guard lock(slot().mutex);
  return slot().source;
}

void install_measurement_source(std::shared_ptr<MeasurementSource> source) {
  std::lock_guard lock(slot().mutex);
  slot().source = source ? std::move(source) : std::make_shared<NotAvailable>();
}

namespace detail {
// Negative values count as failures, which keeps -1 free to mean "never read".
std::optional<uint32_t> read_into(std::string_view name, std::atomic<int64_t>& word) {
  auto v = measurement_source()->read_int(name);
  if (!v || *v < 0) return std::nullopt;
  word.store(*v);
  return static_cast<uint32_t>(*v);
}
std::atomic<int64_t>& battery_word() { return g_battery; }
std::atomic<int64_t>& pack_word() { return g_pack; }
std::atomic<int64_t>& dc_word() { return g_dc; }
}  // namespace detail

PowerReadings last_power_readings() { return {get(g_battery), get(g_pack), get(g_dc)}; }

std::optional<uint32_t> read_supply_voltage() {
  detail::read_into(kAdcPack, g_pack);
  detail::read_into(kAdcBattery, g_battery);
  detail::read_into(kAdcDc, g_dc);
  const PowerReadings r = last_power_readings();
  std::optional<uint32_t> best;
  // The highest known value wins: pack 37, battery never read and dc 120 give 120.
  for (const auto& v : {r.pack, r.battery, r.dc}) {
    if (v && (!best || *v > *best)) best = v;
  }
  return best;
}

void reset_measurements_for_tests() {
  g_battery = -1;
  g_pack = -1;
  g_dc = -1;
}

}  // namespace rk::board
