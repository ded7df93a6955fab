#!/usr/bin/env bash
# The project's test command: installs what is needed, builds with warnings as errors under
# AddressSanitizer and UBSan, runs every unit and end-to-end test, then cross-builds for the
# board (armhf) and runs the unit tests under qemu. Exits non-zero on any failure.
#   RK_SKIP_CROSS=1  skip the armhf part (quick local runs)
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n==== %s (at %dm%02ds) ====\n' "$*" $((SECONDS / 60)) $((SECONDS % 60)); }

step "setup"
bash scripts/setup.sh

step "host build (asan+ubsan, -Werror)"
cmake --preset asan >/dev/null
cmake --build --preset asan

step "unit and component tests"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --preset asan

step "end-to-end tests"
if [ -n "$(find tests/e2e -name 'test_*.py' -print -quit)" ]; then
  # Two workers (pytest-xdist), each taking whole folders: the wake-ups mostly wait on their
  # simulated peers, so two folders side by side about halve the step.
  RK_BUILD_DIR="$PWD/build-asan" /usr/bin/python3 -m pytest -q -p no:cacheprovider --import-mode=importlib \
    -n 2 --dist loadgroup tests/e2e
else
  echo "no end-to-end tests yet"
fi

step "fuzz targets over their seed corpora (smoke run)"
# A missing clang or fuzzer runtime fails here: the step is part of the suite, never skipped.
bash scripts/fuzz.sh --smoke

if [ "${RK_SKIP_CROSS:-0}" != 1 ]; then
  step "armhf cross build and unit tests under qemu"
  cmake --preset armhf >/dev/null
  cmake --build --preset armhf
  ctest --preset armhf
fi

step "all tests passed"
