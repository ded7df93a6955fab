// Shared by the console's command files: output, argument checks and the handlers the
// command table names.
#pragma once

#include <optional>

#include "rk_debug.h"
#include "rk_param.h"

namespace rk::http::debug::detail {

// Application queue commands and LED values the commands use.
inline constexpr int kCmdSd = 0x1B00, kCmdPoweroff = 0x1E00;
inline constexpr int kSdFull = 4;
inline constexpr int kLedHoldOn = 1, kLedGroupSignal = 2, kLedGreen = 1, kLedYellow = 2, kLedRed = 3;

// Console output (the hooks' sink, else the log's console writer).
void out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Logs and prints that a service is not in this build; -1.
int not_available(const char* what);

RkHttpCustomerParam& P();
RkHttpStatistics& S();

// "second" for token 1, "third" for token 2, ...
const char* ordinal(int index);
// A whole decimal number (the line's end may follow); nullopt for anything else.
std::optional<int> number(const char* s);
// Argument `index` within [lo, hi], or the range message with [lo, shown_hi] and nullopt.
std::optional<int> arg_in(char** argv, int index, int lo, int hi, int shown_hi);
std::optional<int> arg_in(char** argv, int index, int lo, int hi);
// The token starts with the word ("-h", "-v").
bool is(const char* token, const char* word);
// "-h" prints the usage, "-v" or no argument runs show; true when the handler is done.
bool usage_or_query(int argc, char** argv, const char* usage, void (*show)());

// Handlers of the table.
int cmd_pirdig(int argc, char** argv);
int cmd_pirdelay(int argc, char** argv);
int cmd_timelapse(int argc, char** argv);
int cmd_worktime(int argc, char** argv);
int cmd_dailyreport(int argc, char** argv);
int cmd_mcuw(int argc, char** argv);
int cmd_mcur(int argc, char** argv);
int cmd_mcutime(int argc, char** argv);
int cmd_save(int argc, char** argv);
int cmd_tmpver(int argc, char** argv);
int cmd_sig(int argc, char** argv);
int cmd_ver(int argc, char** argv);
int cmd_usbnet(int argc, char** argv);
int cmd_check(int argc, char** argv);
int cmd_bench(int argc, char** argv);

// GprsMode from the report schedule, as after a configuration sync.
int gprs_mode_from_schedule(int flag, int hours, int minutes, int current);

}  // namespace rk::http::debug::detail
