// Round trip of MCU requests against the MCU simulator on a pty: one register read (the
// figure the 10 ms receive poll and the line time bound) and one committed watchdog write.
// The simulator runs for the whole program in its own temporary board root.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "rk_board_root.h"
#include "rk_log.h"
#include "rk_mcu_link.h"
#include "rk_mcu_ops.h"
#include "rk_runner.h"

namespace {

class SimulatedMcu {
 public:
  SimulatedMcu() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "rk-mcu-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = tmpl;
    const std::string ready = root_ + "/ready";
    // Started from the board layout: the simulator is a host program, not a board tool.
    rk::platform::set_board_root("");
    sim_ = rk::platform::BackgroundProcess::start(
        {"/usr/bin/python3", RK_MCU_SIM, "--root", root_, "--ready-file", ready, "--scenario", scenario()});
    if (!sim_) throw std::runtime_error("cannot start the MCU simulator");
    for (int i = 0; i < 500 && !std::filesystem::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rk::platform::set_board_root(root_);
    rk_log_level_set(RK_LOG_WARN);  // one info line per read would be measured too
    link_ = std::make_unique<rk::mcu::McuLink>(rk::mcu::kMqttPolicy);
    if (link_->start() != 0) throw std::runtime_error("cannot open the simulated line");
  }
  ~SimulatedMcu() {
    link_.reset();
    sim_->stop();
    rk::platform::set_board_root("");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  rk::mcu::McuLink& link() { return *link_; }

 private:
  std::string scenario() {
    const std::string path = root_ + "/scenario.json";
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) throw std::runtime_error("scenario");
    std::fputs("{\"registers\": {\"4\": 5}, \"cut_power\": false}\n", f);
    std::fclose(f);
    return path;
  }

  std::string root_;
  std::optional<rk::platform::BackgroundProcess> sim_;
  std::unique_ptr<rk::mcu::McuLink> link_;
};

SimulatedMcu& mcu() {
  static SimulatedMcu m;
  return m;
}

void BM_ReadRegister(benchmark::State& state) {
  auto& link = mcu().link();
  for (auto _ : state) {
    if (link.read_register(4) != 5) state.SkipWithError("read failed");
  }
}
BENCHMARK(BM_ReadRegister)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WatchdogCommit(benchmark::State& state) {
  auto& link = mcu().link();
  for (auto _ : state) {
    if (rk::mcu::watchdog_set(link, 5) != 0) state.SkipWithError("write failed");
  }
}
BENCHMARK(BM_WatchdogCommit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
