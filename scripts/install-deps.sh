#!/usr/bin/env bash
# Installs, only when missing, the Debian packages the build and tests need.
set -euo pipefail

packages=(cmake g++ ninja-build gettext libgtest-dev libgmock-dev nlohmann-json3-dev
          clang libclang-rt-14-dev openssl libxml2-dev)
packages+=(jq)  # scripts/record-runs.sh edits host files with it

missing=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
