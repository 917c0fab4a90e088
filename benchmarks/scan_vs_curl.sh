#!/usr/bin/env bash
# The scan against `curl --parallel` doing the same work on plain loopback: every page of the range, then
# every miner's information. The farm is quarnhub-sim in a process of its own, so that neither side pays
# for serving it; the scan is `quarnhub-cli scan`, which ends once every miner found has answered its
# first information read. Only loopback addresses are used (127.0.2.x and on, 127.0.0.1).
#
# Usage (as root, or with port 80 allowed to quarnhub-sim):
#   benchmarks/scan_vs_curl.sh [MINERS] [BATCH_SIZE] [ROUNDS]     defaults: 250 200 3

set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${QUARNHUB_BUILD_DIR:-$here/../build}"
miners="${1:-250}"
batch="${2:-200}"
rounds="${3:-3}"
sim="$build/tests/sim/quarnhub-sim"
cli="$build/src/cli/quarnhub-cli"
for binary in "$sim" "$cli"; do
    [ -x "$binary" ] || { echo "not built: $binary" >&2; exit 1; }
done
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }

work="$(mktemp -d)"
sim_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill -INT "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$sim" --miners "$miners" --plain 0 --out "$work/sim" >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 1 100); do
    [ -s "$work/sim/env" ] && break
    sleep 0.1
done
[ -s "$work/sim/env" ] || { echo "the simulator did not start:" >&2; cat "$work/sim.log" >&2; exit 1; }
# shellcheck disable=SC1091
. "$work/sim/env"
export QUARNHUB_DATA_DIR="$work/data" QUARNHUB_CREDENTIAL_STORE=file

first="$QUARNHUB_SIM_FIRST"
last="$QUARNHUB_SIM_LAST"
# The addresses of the range, and curl's two lists: every page, then every miner's information.
python3 - "$first" "$last" "$work" <<'PY'
import ipaddress, sys
first, last, work = ipaddress.IPv4Address(sys.argv[1]), ipaddress.IPv4Address(sys.argv[2]), sys.argv[3]
with open(f"{work}/pages", "w") as pages:
    for n in range(int(first), int(last) + 1):
        pages.write(f'url = "http://{ipaddress.IPv4Address(n)}/"\noutput = "/dev/null"\n')
PY

now() { date +%s.%N; }
best_scan=""
best_curl=""
for round in $(seq 1 "$rounds"); do
    start=$(now)
    "$cli" scan --from "$first" --to "$last" --batch "$batch" --json >"$work/fleet.json" 2>/dev/null
    scan=$(echo "$(now) - $start" | bc)
    python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
with open(f"{work}/infos", "w") as infos:
    for miner in json.load(open(f"{work}/fleet.json")):
        address = miner.get("ip") or miner.get("ipAddress") or miner.get("address")
        infos.write(f'url = "http://{address}/api/v1/info"\noutput = "/dev/null"\n')
PY
    start=$(now)
    curl --silent --no-progress-meter --parallel --parallel-immediate --parallel-max "$batch" --max-time 5 --config "$work/pages" || true
    curl --silent --no-progress-meter --parallel --parallel-immediate --parallel-max "$batch" --max-time 5 --config "$work/infos" || true
    curl_time=$(echo "$(now) - $start" | bc)
    found=$(grep -c "api/v1/info" "$work/infos" || true)
    printf 'round %d: quarnhub-cli scan %.3f s (%d miners), curl --parallel %.3f s\n' "$round" "$scan" "$found" "$curl_time"
    if [ -z "$best_scan" ] || [ "$(echo "$scan < $best_scan" | bc)" = 1 ]; then best_scan=$scan; fi
    if [ -z "$best_curl" ] || [ "$(echo "$curl_time < $best_curl" | bc)" = 1 ]; then best_curl=$curl_time; fi
done
printf 'range %s - %s, %d simulated miners, batch size %d\n' "$first" "$last" "$miners" "$batch"
printf 'best: scan %.3f s, curl %.3f s: the scan takes %.2fx curl\n' "$best_scan" "$best_curl" \
    "$(echo "$best_scan / $best_curl" | bc -l)"
