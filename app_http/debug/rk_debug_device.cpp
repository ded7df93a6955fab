// MCU registers and clock, saving, the temporary version, the signal test, the version and
// the USB network announcement.
#include <cstring>
#include <string>

#include "rk_debug_internal.h"
#include "rk_log.h"

namespace rk::http::debug::detail {

// Carries out the console commands that act on the device through console_hooks(): register
// access, the clock, saving, signal level and USB network. Arguments are checked in full before a
// hook is called or console_state() is changed, so a refused line has no effect. If a required
// hook is not set, the handler returns not_available(), which is -1; the version and signal
// queries print a fallback value instead. Write and save handlers pass the hook's own result back
// to the caller.
int cmd_mcuw(int argc, char** argv) {
  if (is(argv[1], "-v")) {
    out("unsupport param [-v] \n");
    return -1;
  }
  if (argc < 3 || is(argv[1], "-h")) {
    out("usage: mcuw <register 0..90> <value 0..255>\n");
    return 0;
  }
  const auto reg = arg_in(argv, 1, 0, 90);
  if (!reg) return -1;
  const auto value = arg_in(argv, 2, 0, 255);
  if (!value) return -1;
  if (!console_hooks().mcu_write) return not_available("MCU register write");
  const int rc = console_hooks().mcu_write(*reg, *value);
  // Echoes the requested value, not one read back, and is printed whatever the hook returned; only
  // rc tells whether the write worked.
  out("reg[%d],regvalue[%#x]\n", *reg, *value);
  return rc;
}

int cmd_mcur(int argc, char** argv) {
  if (argc < 2 || is(argv[1], "-h") || is(argv[1], "-v")) {
    out("usage: mcur <register 0..90>\n");
    return 0;
  }
  const auto reg = arg_in(argv, 1, 0, 90);
  if (!reg) return -1;
  if (!console_hooks().mcu_read) return not_available("MCU register read");
  const int v = console_hooks().mcu_read(*reg);
  // A negative result is printed as unsigned, so -1 shows as 0xffffffff, and the handler then
  // returns -1.
  out("reg[%d],regvalue[%#x]\n", *reg, static_cast<unsigned>(v));
  return v < 0 ? -1 : 0;
}

int cmd_mcutime(int argc, char** argv) {
  // argc counts the command word, so a full setting has exactly 7 tokens: the word and six
  // numbers.
  if (argc >= 8) {
    out("format error,mcutime yyyy mm dd hh mm ss\n");
    return -1;
  }
  const ConsoleHooks& h = console_hooks();
  if (argc < 2 || is(argv[1], "-v")) {
    if (!h.mcu_clock_get) return not_available("MCU clock");
    rk::platform::CivilTime t;
    if (h.mcu_clock_get(&t) != 0) {
      out("mcutime read failed\n");
      return -1;
    }
    out("mcutime = [%04d-%02d-%02d %02d:%02d:%02d]\n", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return 0;
  }
  if (is(argv[1], "-h") || argc < 7) {
    out("format error,mcutime yyyy mm dd hh mm ss\n");
    return is(argv[1], "-h") ? 0 : -1;
  }
  // The MCU keeps the year as an offset from 2000 and takes 2024..2050 as valid.
  static constexpr int kLo[6] = {2024, 1, 1, 0, 0, 0}, kHi[6] = {2050, 12, 31, 23, 59, 59};
  int v[6] = {};
  // Argument i + 1 belongs to field i because argv[0] is the command word. The first field outside
  // its limits ends the command before the clock is touched.
  for (int i = 0; i < 6; ++i) {
    const auto x = arg_in(argv, i + 1, kLo[i], kHi[i]);
    if (!x) return -1;
    v[i] = *x;
  }
  if (!h.mcu_clock_set) return not_available("MCU clock");
  rk::platform::CivilTime t;
  t.year = v[0], t.month = v[1], t.day = v[2], t.hour = v[3], t.minute = v[4], t.second = v[5];
  const int rc = h.mcu_clock_set(t);
  out("mcutime = [%04d-%02d-%02d %02d:%02d:%02d]\n", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return rc;
}



int cmd_save(int, char**) {
  if (!console_hooks().save_params) return not_available("parameter save");
  const int rc = console_hooks().save_params();
  out("save param %s\n", rc == 0 ? "ok" : "failed");
  return rc;
}

int cmd_tmpver(int argc, char** argv) {
  ConsoleState& st = console_state();
  auto show = [&] { out("otaloopFlag = [%d],Tmprkversion = [%s]\n", st.ota_loop, st.tmp_version.c_str()); };
  if (is(argv[1], "-h")) {
    out("usage: tmpver <version> <loop 0..1>\n");
    return 0;
  }
  if (argc < 2 || is(argv[1], "-v")) {
    show();
    return 0;
  }
  // The version goes into the device service's log-in message.
  if (!safe_argument(argv[1])) {
    out("the %s param is not a version text\n", ordinal(1));
    return -1;
  }
  // The loop flag is required: if it is missing, the empty token fails the range check. This runs
  // before both assignments so that version and flag change together or not at all.
  const auto loop = arg_in(argv, 2, 0, 1);
  if (!loop) return -1;
  // Keeps at most 31 characters; a longer version is shortened without a message, and show() below
  // prints what was kept.
  st.tmp_version.assign(argv[1], strnlen(argv[1], 31));
  st.ota_loop = *loop;
  show();
  return 0;
}

int cmd_sig(int argc, char** argv) {
  const ConsoleHooks& h = console_hooks();
  if (is(argv[1], "-h")) {
    out("usage: sig <3g 0..31|4g 0..127>\n");
    return 0;
  }
  if (argc < 2 || is(argv[1], "-v")) {
    out("Net = [%dG],Signnal = [%d]\n", h.net_generation ? h.net_generation() : 0, h.net_signal ? h.net_signal() : 0);
    return 0;
  }
  int generation = 0;
  std::optional<int> value;
  // The whole token has to match, unlike the prefix match that is() makes for the options. The
  // network type then decides the limit: 31 for 3g, 127 for 4g.
  if (std::strcmp(argv[1], "3g") == 0) {
    generation = 3;
    value = arg_in(argv, 2, 0, 31);
  } else if (std::strcmp(argv[1], "4g") == 0) {
    generation = 4;
    value = arg_in(argv, 2, 0, 127);
  } else {
    out("the %s param is out of range [3g,4g]!!!\n", ordinal(1));
    return -1;
  }
  if (!value) return -1;
  if (!h.signal_level) return not_available("signal level");
  // Starts at 0, so a hook that leaves it untouched gives the red LED.
  int level = 0;
  h.signal_level(generation, *value, &level);
  RK_FILE_LOGI("signalLevel = %d\n", level);
  out("signalLevel = %d\n", level);
  // Level 4 is green, level 3 is yellow, and every other level, 0 included, is red.
  const int colour = level == 4 ? kLedGreen : level == 3 ? kLedYellow : kLedRed;
  if (h.led) h.led(kLedHoldOn, kLedGroupSignal, colour);
  return 0;
}

int cmd_ver(int, char**) {
  const std::string v = console_hooks().version ? console_hooks().version() : std::string("unknown");
  out("ver = [%s]\n", v.c_str());
  return 0;
}

int cmd_usbnet(int, char**) {
  // Logged before the hook is checked, so this line alone does not prove that the signal was sent.
  RK_FILE_LOGI("usbnet sem post.\n");
  if (!console_hooks().usbnet_post) return not_available("USB network signal");
  console_hooks().usbnet_post();
  return 0;
}

}  // namespace rk::http::debug::detail
