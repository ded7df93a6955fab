#!/usr/bin/env bash
# Wake benchmark: builds the release preset (the programs the PIR scenario needs), then runs
# the PIR wake-up five times and prints the medians of the time awake, the critical-path
# waits, their difference, the program's CPU time and peak memory, and the HTTPS upload
# throughput of a 5 MB file against the curl command on the same server.
#   scripts/bench-wake.sh [--runs N] [--size-mb N]
#   scripts/bench-wake.sh trailcam-http [...]   the same for trailcam-http (FTPS upload against
#                                               curl -T --ssl-reqd on the same FTPS server)
#   RK_BENCH_BUILD_DIR=DIR scripts/bench-wake.sh   use an existing release build instead
set -euo pipefail
cd "$(dirname "$0")/.."

build="${RK_BENCH_BUILD_DIR:-}"
if [ -z "$build" ]; then
  build=build-release
  cmake --preset release >/dev/null
  cmake --build --preset release --target trailcam-mqtt trailcam-http recorder-sim rk-param rk-nsexec >/dev/null
fi
program=()
case "${1:-}" in
  trailcam-http) program=(--program trailcam-http); shift ;;
  trailcam-mqtt) shift ;;
esac
exec /usr/bin/python3 sim/runner/bench_wake.py --build "$build" "${program[@]}" "$@"
