#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for building and testing this project:
# the Debian packages of the C++ libraries (and clang with libFuzzer for the fuzz targets) and a
# virtual environment with the Python tools.
set -euo pipefail
cd "$(dirname "$0")/.."

apt_packages=(g++ pkg-config python3-dev python3-venv
  libgtest-dev libgmock-dev nlohmann-json3-dev libcurl4-openssl-dev libtomlplusplus-dev
  libyaml-dev openssl clang-16 libclang-rt-16-dev)
# Packages a caller needs beyond these, such as the peers of a benchmark.
apt_packages+=("$@")
missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "installing Debian packages: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [ ! -x .venv/bin/python ]; then
  python3 -m venv .venv
fi
.venv/bin/python -m pip install -q --disable-pip-version-check \
  "scikit-build-core>=0.10" "cmake>=3.26" ninja pytest
