#!/usr/bin/env bash
# The project's main job on a host: installs what is needed, builds, and shows a simulated
# camera. Until the first complete wake-up exists it shows the factory parameter block the
# program would write, as the bench tool prints it.
set -euo pipefail
cd "$(dirname "$0")/.."
RK_SKIP_CROSS=1 bash scripts/setup.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if [ -x build/bin/rk-param ]; then
  # A demo board root with example provisioning values (the FTP password and the camera
  # password show up masked).
  mkdir -p "$work/board/misc"
  cat >"$work/board/misc/provision.conf" <<'CONF'
ftp_server = ftp.example.com
ftp_user = camera
ftp_password = demo-ftp-password
camera_password = 123456
CONF
  export RK_BOARD_ROOT="$work/board"
  echo "== factory parameter block of trailcam-mqtt (rk-param defaults + show) =="
  build/bin/rk-param defaults "$work/rkSysParm.bin" --edition mqtt
  build/bin/rk-param show "$work/rkSysParm.bin" --edition mqtt
else
  echo "demo: the parameter tool is not built yet"
fi
