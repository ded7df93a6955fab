// Whole modem dialogues against a scripted module that answers with the fuzzer's text: each
// command gets its echo and the next '\0'-separated piece of the input (an empty piece is
// silence). Identification, SIM set-up, registration, signal and network time run on the
// virtual clock; what the module says may only ever end up in bounded parameter fields.
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>

#include "fuzz_input.h"
#include "rk_apn_table.h"
#include "rk_at_channel.h"
#include "rk_board_root.h"
#include "rk_clock.h"
#include "rk_modem_ops.h"

using namespace rk::modem;

namespace {

class ScriptedModule : public AtTransport {
 public:
  explicit ScriptedModule(rk::fuzz::Input& in) : in_(in) {}
  int ensure_open() override { return in_.empty() ? -1 : 5; }
  int descriptor() const override { return 5; }
  int write_command(std::string_view bytes) override {
    if (bytes.size() > 1024) std::abort();  // a command line built from an answer grew unbounded
    std::string body = in_.piece();
    if (!body.empty()) pending_.push_back(std::string(bytes) + "\r\n" + body.substr(0, 480) + "\r\n");
    return static_cast<int>(bytes.size());
  }
  std::string read_answer(int wait_ms) override {
    rk::platform::clock().sleep_ms(wait_ms);
    if (pending_.empty()) return {};
    std::string a = std::move(pending_.front());
    pending_.pop_front();
    return a;
  }
  void close() override {}
  void module_reset() override { ++resets_; }
  int reset_count() const override { return resets_; }
  std::recursive_mutex& exchange_mutex() override { return mu_; }
  void add_secret(std::string_view s) override { masker_.add_secret(s); }
  std::string masked(std::string_view t) const override { return masker_.masked(t); }

 private:
  rk::fuzz::Input& in_;
  std::deque<std::string> pending_;
  std::recursive_mutex mu_;
  int resets_ = 0;
  AtChannel masker_;
};

// Ends every dialogue after a bounded number of checks, as a power-off request would.
class BoundedHost : public ModemHost {
 public:
  bool work_allowed() override { return ++checks_ < 150; }
  int power_on_type() override { return 5; }

 private:
  int checks_ = 0;
};

struct Setup {
  Setup() {
    const auto root = std::filesystem::temp_directory_path() / ("rk_fuzz_modem_" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    rk::platform::set_board_root(root.string());
    set_apn_table_file(RK_SOURCE_DIR "/app_mqtt/modem/data/apn_table.csv");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  rk::fuzz::Input in(data, size);
  const uint8_t which = in.byte();
  rk::platform::VirtualClock vclock;
  rk::platform::ScopedClock scoped(vclock);
  ScriptedModule module(in);
  BoundedHost host;
  ModemParams params;
  params.module_version = (which & 0x80) ? "EG915GEUGAR03A01M1G" : "EG91EXGAR08A05M1G";
  params.apn_password = "fuzz-apn-secret";
  ModemState state;
  Session s(module, host, params, state);
  DateTime t;
  int zone = 0;
  unsigned char level = 0;
  switch (which % 8) {
    case 0: (void)module_info_get(s); break;
    case 1: (void)sim_init(s); break;
    case 2: (void)register_net(s); break;
    case 3: (void)get_utc_time(s, t, zone); break;
    case 4: (void)antenna_signal_get(s); (void)signal_level(s, &level); break;
    case 5: (void)ntp_search(s, t); break;
    case 6: (void)sim_operator_change_check(s); break;
    default: (void)module_complete_init(s); break;
  }
  if (params.imei.size() > 15 || params.iccid.size() > 20) std::abort();
  return 0;
}
