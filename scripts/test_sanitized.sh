#!/usr/bin/env bash
# Builds the suite with Clang in Debug under AddressSanitizer and UndefinedBehaviorSanitizer, in its own
# folder (./build-sanitized or $QUARNHUB_SANITIZED_BUILD_DIR), and runs every test there. Any sanitizer
# report fails the run. This is also the project's second compiler: what GCC accepts and Clang does not
# fails here rather than on an operator's machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build_dir=${QUARNHUB_SANITIZED_BUILD_DIR:-build-sanitized}
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DQUARNHUB_SANITIZE=ON >/dev/null
cmake --build "$build_dir"
export QT_QPA_PLATFORM=offscreen
# Leak checking is on demand (QUARNHUB_DETECT_LEAKS=1): Qt's objects still closing when a test process ends
# (a WebSocket in its close grace, a TLS connection of the network thread) show as leaks some runs and not
# others, and a check that sometimes fails would make CI fail at random. Memory errors and undefined
# behaviour always stop the run.
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=${QUARNHUB_DETECT_LEAKS:-0}
export LSAN_OPTIONS=suppressions=$PWD/scripts/sanitizer/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" "$@"
