#!/usr/bin/env bash
# Builds one fuzz target with clang's libFuzzer (address and undefined-behaviour checks on) in a build
# folder of its own, and runs it for SECONDS on its seed corpus. New inputs that it finds go to a
# scratch folder (the corpus in the tree stays small); an input that breaks a rule is kept under
# build-fuzz/fuzz-artifacts/TARGET/. Extra arguments go to libFuzzer, e.g. -runs=10000000.
#
#   benchmarks/fuzz.sh masking 600
#   benchmarks/fuzz.sh cache_index 3600 -runs=10000000
#
# Targets: the names of the folders under tests/fuzz/corpus/.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: benchmarks/fuzz.sh TARGET SECONDS [libFuzzer options]}
seconds=${2:?usage: benchmarks/fuzz.sh TARGET SECONDS [libFuzzer options]}
shift 2
if [[ ! -d tests/fuzz/corpus/$target ]]; then
    echo "no fuzz target '$target'; one of: $(ls tests/fuzz/corpus | tr '\n' ' ')" >&2
    exit 2
fi
build_dir=${QUARNHUB_FUZZ_BUILD_DIR:-build-fuzz}
cxx=${QUARNHUB_FUZZ_CXX:-$(command -v clang++-14 || command -v clang++)}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
    -DQUARNHUB_FUZZ=ON >/dev/null
cmake --build "$build_dir" --target "fuzz_$target"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
artifacts="$build_dir/fuzz-artifacts/$target"
mkdir -p "$artifacts"
# The file targets (preferences, cache index) write, lock and read files for every input: in memory they
# run several times faster than on a disk.
if [[ -z ${TMPDIR:-} && -d /dev/shm && -w /dev/shm ]]; then
    export TMPDIR=/dev/shm
fi
# Every allocation's stack is recorded for reports by default; without that the targets run about a
# quarter faster. Replay a kept input with the plain replayer (or ASAN_OPTIONS=) for the whole report.
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=0:quarantine_size_mb=16}
export QUARNHUB_CREDENTIAL_STORE=file QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='*.warning=false'
"$build_dir/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$@" "$scratch" "tests/fuzz/corpus/$target"
