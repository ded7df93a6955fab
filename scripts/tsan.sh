#!/usr/bin/env bash
# Builds the threaded unit and component tests under ThreadSanitizer (the tsan preset) and
# runs them: MCU link, AT channel, IPC bus and recorder callbacks, send loop, event loop,
# MQTT client and session, LED and key threads. Any report fails the run; deliberate benign
# patterns are listed, each with its reason, in tests/tsan/suppressions.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

TARGETS=(rk_mcu_test modem_channel_test modem_dialogue_test rk_ipc_test recorder_test
  send_loop_test rokan_runtime_test rokan_mqtt_test rokan_session_broker_test indicators_test)
# The ctest names of those programs' cases start with their suites; the filter keeps the
# run to the threaded programs (gtest_discover_tests names cases Suite.Case).
cmake --preset tsan >/dev/null
cmake --build build-tsan --target "${TARGETS[@]}"

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:history_size=4:suppressions=$PWD/tests/tsan/suppressions.txt"
# TSan maps its shadow at fixed addresses; kernels with wide mmap randomisation break that,
# so the tests run without address randomisation where setarch allows it.
run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then run=(setarch "$(uname -m)" -R); fi

status=0
for t in "${TARGETS[@]}"; do
  printf '\n==== tsan: %s ====\n' "$t"
  if ! "${run[@]}" "build-tsan/tests/$t" --gtest_brief=1; then
    echo "tsan: $t FAILED"
    status=1
  fi
done
if [ $status -ne 0 ]; then echo "tsan: reports or failures above"; exit 1; fi
echo "tsan: clean"
