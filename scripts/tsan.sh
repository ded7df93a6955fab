#!/usr/bin/env bash
# Builds every test program under ThreadSanitizer (the tsan preset) and runs the whole CTest
# set there: the threaded ones (MCU link, AT channel, IPC bus and recorder callbacks, send
# loop, event loop, MQTT client and session, LED and key threads, trailcam-http's message
# loop, network task, console, device service) and the rest, which must not race either. A
# report fails its test (halt_on_error); deliberate benign patterns are listed, each with its
# reason, in tests/tsan/suppressions.txt. Not part of scripts/test.sh: it takes long here.
#   scripts/tsan.sh           build, then run every test
#   scripts/tsan.sh REGEX     run only the tests whose CTest names match REGEX
set -euo pipefail
cd "$(dirname "$0")/.."

# The test preset sets TSAN_OPTIONS: halt on the first report, the suppressions file, and
# die_after_fork=0 because several tests fork a peer process (the recorder's side of the bus,
# a lock holder that dies) which then starts threads of its own; TSan refuses that by default.
cmake --preset tsan >/dev/null
cmake --build --preset tsan   # the test programs only (target rk_tests)

# TSan maps its shadow at fixed addresses; kernels with wide mmap randomisation break that,
# so the tests run without address randomisation where setarch allows it (children inherit).
run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then run=(setarch "$(uname -m)" -R); fi

filter=()
if [ $# -gt 0 ]; then filter=(-R "$1"); fi
if "${run[@]}" ctest --preset tsan "${filter[@]}"; then
  echo "tsan: clean"
else
  echo "tsan: reports or failures above"
  exit 1
fi
