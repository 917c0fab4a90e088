#!/usr/bin/env bash
# Installs what is missing, builds, and starts the QuarnHUB window.
# Without a display it runs offscreen (QT_QPA_PLATFORM=offscreen).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh --target quarnhub
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
fi
exec "${QUARNHUB_BUILD_DIR:-build}/src/app/quarnhub" "$@"
