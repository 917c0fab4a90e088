#!/usr/bin/env bash
# Writes PNG screenshots of every page, the drawer, the language dialog, the home table filtered and sorted
# and the empty fleet's hint in English light, English dark, Persian and Chinese, and a bulk update (its
# confirmation, its progress line, a failed row's tool tip) in English light and dark and Persian, into a
# folder (default: build/screenshots/). Everything runs offscreen against loopback
# fakes: a small farm on 127.0.56.x, the update and monitoring services on 127.0.0.1 with a test CA.
# Binding port 80 of 127.x addresses needs root or CAP_NET_BIND_SERVICE.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-${QUARNHUB_BUILD_DIR:-build}/screenshots}
bash scripts/setup.sh
bash scripts/build.sh --target quarnhub_screenshots
export QT_QPA_PLATFORM=offscreen
"${QUARNHUB_BUILD_DIR:-build}/tests/screenshots/quarnhub_screenshots" "$out"
