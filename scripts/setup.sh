#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing QuarnHUB need.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config clang-14 libclang-rt-14-dev
    qt6-base-dev qt6-websockets-dev libqt6svg6-dev qcoro-qt6-dev qtkeychain-qt6-dev
    qt6-translations-l10n qt6-l10n-tools
    fonts-dejavu-core fonts-wqy-microhei
    bind9-dnsutils openssl
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
