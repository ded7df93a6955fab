# Shared by the board-tool stand-ins: every call is appended, one line per call, to
# <root>/run/sim-bin/<tool>.args. The stand-ins only ever touch files under the board root.
rk_sim_root() {
  if [ -z "${RK_BOARD_ROOT:-}" ] || [ ! -d "$RK_BOARD_ROOT" ]; then
    echo "$(basename "$0"): RK_BOARD_ROOT is not set: refusing to run outside a board root" >&2
    exit 126
  fi
  printf '%s' "$RK_BOARD_ROOT"
}

rk_sim_record() {
  root=$(rk_sim_root) || exit 126
  mkdir -p "$root/run/sim-bin"
  printf '%s\n' "$*" >> "$root/run/sim-bin/$(basename "$0").args"
}

# "true" when the LTE module simulator says the module is registered (or no simulator runs).
rk_sim_module_registered() {
  state="$(rk_sim_root)/run/lte-sim/state.json"
  [ ! -f "$state" ] || grep -q '"registered": true' "$state"
}
