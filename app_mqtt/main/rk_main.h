// Entry of trailcam-mqtt: main() and the start-up sequence rk_main().
#pragma once

// The marker file that keeps the application from starting (a service engineer keeps the
// board alive with the MCU watchdog only).
inline constexpr const char* kNoAppMarker = "/misc/noapp";

// The start-up sequence. Returns only when start-up ends early (1: no alternate signal stack).
int rk_main();

// What main() does, as a function the tests can call: with the marker present, starts the
// MCU link, programs the watchdog to 99 and returns -1; otherwise runs rk_main() and returns 0.
int rk_program_entry();
