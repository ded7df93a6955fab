# Shared by the board-tool stand-ins: every call is appended, one line per call, to
# <root>/run/sim-bin/<tool>.args. The stand-ins only ever touch files under the board root.
# The stand-ins find this file through RK_SIM_BIN (set by the scenario runner) or, without
# it, by resolving their own link.
rk_sim_root() {
  if [ -z "${RK_BOARD_ROOT:-}" ] || [ ! -d "$RK_BOARD_ROOT" ]; then
    echo "$(basename "$0"): RK_BOARD_ROOT is not set: refusing to run outside a board root" >&2
    exit 126
  fi
  printf '%s' "$RK_BOARD_ROOT"
}

# Without a process of its own (no subshell, no helper program): the board tools are called
# on the program's critical path, and a stand-in should cost next to nothing.
rk_sim_record() {
  if [ -z "${RK_BOARD_ROOT:-}" ] || [ ! -d "$RK_BOARD_ROOT" ]; then
    rk_sim_root >/dev/null
    exit 126
  fi
  [ -d "$RK_BOARD_ROOT/run/sim-bin" ] || mkdir -p "$RK_BOARD_ROOT/run/sim-bin"
  printf '%s\n' "$*" >> "$RK_BOARD_ROOT/run/sim-bin/${0##*/}.args"
}

# "true" when the LTE module simulator says the module is registered (or no simulator runs).
rk_sim_module_registered() {
  state="$(rk_sim_root)/run/lte-sim/state.json"
  [ ! -f "$state" ] || grep -q '"registered": true' "$state"
}

# "true" when the test asked this tool to fail: RK_SIM_FAIL_<TOOL> set to 1 (the name in upper
# case, non-alphanumerics as "_"), or a marker file <root>/run/sim-bin/<tool>.fail.
rk_sim_should_fail() {
  root=$(rk_sim_root) || exit 126
  tool=$(basename "$0")
  var="RK_SIM_FAIL_$(printf '%s' "$tool" | tr 'a-z' 'A-Z' | tr -c 'A-Z0-9\n' '_')"
  eval "val=\${$var:-}"
  [ "$val" = "1" ] || [ -f "$root/run/sim-bin/$tool.fail" ]
}

# Exit status a failing tool reports: the marker file's content when it is a number, else 1.
rk_sim_fail_status() {
  root=$(rk_sim_root) || exit 126
  f="$root/run/sim-bin/$(basename "$0").fail"
  if [ -f "$f" ] && grep -qx '[0-9][0-9]*' "$f"; then cat "$f"; else echo 1; fi
}

# The exact argument vector (one JSON array a line) in <root>/run/sim-bin/<tool>.argv, for
# arguments with spaces in them.
rk_sim_record_argv() {
  root=$(rk_sim_root) || exit 126
  mkdir -p "$root/run/sim-bin"
  /usr/bin/python3 -c 'import json, sys; print(json.dumps(sys.argv[1:]))' "$@" >> "$root/run/sim-bin/$(basename "$0").argv"
}
