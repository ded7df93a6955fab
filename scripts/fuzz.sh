#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset, clang) and runs every one of them for a
# bounded time over its seed corpus, one job each (the machine is shared). Prints per target
# the executions, executions per second and findings; exits non-zero on any finding.
#   scripts/fuzz.sh [SECONDS]         default 60 seconds per target
#   scripts/fuzz.sh --smoke           each target once over its corpus only (CI)
#   RK_FUZZ_TARGETS="mcu_frame ..."   run only these
# Crash reproducers land in build-fuzz/findings/<target>/; a mended one is kept in the
# target's corpus (tests/fuzz/<target>/corpus).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=timed
seconds=60
case "${1:-}" in
  --smoke) mode=smoke ;;
  "") ;;
  *[!0-9]*) echo "usage: $0 [SECONDS|--smoke]" >&2; exit 2 ;;
  *) seconds=$1 ;;
esac

if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "fuzz: clang and its fuzzer runtime (libclang-rt-14-dev) are needed; run scripts/setup.sh" >&2
  exit 1
fi

cmake --preset fuzz >/dev/null
cmake --build build-fuzz --target rk_fuzz_targets

targets=(${RK_FUZZ_TARGETS:-$(cd tests/fuzz && for d in */corpus; do echo "${d%/corpus}"; done)})
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
root=$PWD
printf '%-16s %12s %10s %9s\n' target executions exec/s findings
for t in "${targets[@]}"; do
  exe=$root/build-fuzz/fuzz/fuzz_$t
  corpus=$root/tests/fuzz/$t/corpus
  findings=$root/build-fuzz/findings/$t
  log=$findings/run.log
  rm -rf "$findings"
  mkdir -p "$findings"
  if [ "$mode" = smoke ]; then
    # Every corpus entry once, no mutations, nothing written: seconds in all.
    args=(-runs=0 -print_final_stats=1 "$corpus")
  else
    # One job, one worker (the machine is shared); new inputs go to a scratch corpus so the
    # committed seeds stay small. libFuzzer writes a job's output to fuzz-0.log.
    work=$root/build-fuzz/corpus/$t
    mkdir -p "$work"
    args=(-max_total_time="$seconds" -jobs=1 -workers=1 -close_fd_mask=1 -print_final_stats=1 "$work" "$corpus")
  fi
  rc=0
  (cd "$findings" && "$exe" -artifact_prefix="$findings/" "${args[@]}") >"$log" 2>&1 || rc=$?
  if [ -f "$findings/fuzz-0.log" ]; then cat "$findings/fuzz-0.log" >>"$log"; fi
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1 || true)
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1 || true)
  found=$(find "$findings" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  if [ $rc -ne 0 ] && [ "$found" -eq 0 ]; then found=1; fi
  printf '%-16s %12s %10s %9s\n' "$t" "${execs:-?}" "${rate:--}" "$found"
  if [ "$found" -ne 0 ]; then
    status=1
    echo "  see $log" >&2
  fi
done
exit $status
