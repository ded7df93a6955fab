#!/usr/bin/env bash
# Installs every Debian package the project needs: the host build, the peers and
# simulators of the end-to-end rig, and the armhf cross build. Safe to run again.
set -euo pipefail

APT_OPTS=(-y -q -o DPkg::Lock::Timeout=300 --no-install-recommends)
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

BUILD_PKGS=(g++ cmake ninja-build pkg-config make
  libssl-dev libmbedtls-dev libcurl4-openssl-dev libcjson-dev libqrencode-dev libcbor-dev libp11-kit-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev)
PEER_PKGS=(openssl mosquitto mosquitto-clients curl socat zbar-tools procps util-linux softhsm2
  python3 python3-pytest python3-pytest-xdist python3-paho-mqtt python3-cbor2 python3-cryptography
  python3-pyftpdlib python3-openssl python3-aiosmtpd python3-serial python3-sysv-ipc python3-botocore
  python3-matplotlib)
CROSS_LIBS=(libstdc++6 libgcc-s1 libssl-dev libmbedtls-dev libcurl4-openssl-dev libcjson-dev libqrencode-dev
  libcbor-dev libgtest-dev libgmock-dev)
CROSS_PKGS=(crossbuild-essential-armhf qemu-user-static binfmt-support)
for p in "${CROSS_LIBS[@]}"; do CROSS_PKGS+=("$p:armhf"); done

missing=()
want=("${BUILD_PKGS[@]}" "${PEER_PKGS[@]}")
if [ "${RK_SKIP_CROSS:-0}" != 1 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    $SUDO dpkg --add-architecture armhf
    missing+=(force-update)
  fi
  want+=("${CROSS_PKGS[@]}")
fi
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: every package is installed"
  exit 0
fi
echo "setup: installing ${#missing[@]} package(s)"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q -o DPkg::Lock::Timeout=300
pkgs=()
for p in "${missing[@]}"; do [ "$p" = force-update ] || pkgs+=("$p"); done
if [ ${#pkgs[@]} -gt 0 ]; then
  $SUDO apt-get install "${APT_OPTS[@]}" "${pkgs[@]}"
fi
echo "setup: done"
