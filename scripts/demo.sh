#!/usr/bin/env bash
# The project's main job on a host: a PIR wake-up of trailcam-mqtt on a simulated camera.
# Installs what is needed (scripts/setup.sh, without the armhf packages), builds the default
# preset, then runs the "pir" scenario: the MCU reports a PIR wake-up, the recorder has taken
# three photos, the program registers the simulated LTE module, uploads the photos over HTTPS
# to the local upload service and programs the MCU's power-off, and the MCU cuts the power.
# Prints the timeline (phases, AT exchanges, uploads, the decoded power-off registers, time
# awake, the charge per phase). The timeline, its JSON and a picture of the wake-up (phases,
# AT exchanges, uploads, estimated current, power cut) are written to build/demo/ (or
# $RK_DEMO_OUT). Every process it starts is stopped again, also on Ctrl-C.
#
#   scripts/demo.sh            the full timeline
#   scripts/demo.sh trailcam-http   a PIR wake-up of trailcam-http instead: the recorder
#                              stand-in lists one photo, the program registers the module and
#                              sends the thumbnail to a local FTPS server (TLS required)
#   scripts/demo.sh --brief    AT exchanges counted per phase
#   scripts/demo.sh --keep     keep the run folder (board root, transcripts, program log)
set -euo pipefail
cd "$(dirname "$0")/.."

log="$(mktemp -t trailcam-demo.XXXXXX)"
quietly() {  # quietly "what" command...: output to the log, shown only when it fails
  local what="$1"
  shift
  echo "== $what"
  if ! "$@" >>"$log" 2>&1; then
    echo "demo: $what failed; the end of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

quietly "installing the packages the demo needs (scripts/setup.sh)" env RK_SKIP_CROSS=1 bash scripts/setup.sh
quietly "configuring the host build (cmake --preset default)" cmake --preset default
quietly "building (cmake --build --preset default)" cmake --build --preset default
rm -f "$log"

program=trailcam-mqtt
scenario=pir
case "${1:-}" in
  trailcam-mqtt) shift ;;
  trailcam-http) program=trailcam-http scenario=http_pir; shift ;;
esac

out="${RK_DEMO_OUT:-build/demo}"
mkdir -p "$out"
echo "== a PIR wake-up of $program on a simulated board"
echo
set +e
/usr/bin/python3 sim/runner/run_scenario.py "$scenario" --build build --json "$out/$scenario.json" \
  --plot "$out/$scenario.png" "$@" | tee "$out/$scenario.txt"
status=${PIPESTATUS[0]}
set -e
echo
for f in "$out/$scenario.txt" "$out/$scenario.json" "$out/$scenario.png"; do
  [ -s "$f" ] && echo "== written: $f"
done
exit "$status"
