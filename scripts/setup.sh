#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, only those missing.
set -eu
packages=(
  build-essential cmake ninja-build pkg-config
  libopenscenegraph-dev openscenegraph
  libjsoncpp-dev libcurl4-openssl-dev libpng-dev libjpeg-dev libboost-dev duktape-dev
  libgtest-dev libbenchmark-dev
  libx11-dev libgl-dev libgl1-mesa-dri libglx-mesa0 xvfb xauth
  fontconfig fonts-wqy-zenhei
  clang libclang-rt-14-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages and not root: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
