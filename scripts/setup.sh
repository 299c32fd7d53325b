#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks (run as root), then the page's npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  cmake ninja-build gcc g++ pkg-config git clang lld
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev libcurl4-openssl-dev libsodium-dev libsecret-1-dev
  nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libdeflate-dev
  webkit2gtk-driver xvfb xauth openbox x11-utils
  gnome-keyring libsecret-tools dbus minisign openssl xdg-utils ca-certificates
  postgresql-15
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
