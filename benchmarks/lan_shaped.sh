#!/usr/bin/env bash
# The scan benchmark on a LAN-shaped loopback. On plain loopback an address where nothing listens
# refuses at once, which hides what a scan costs on a farm: there nothing answers the ARP request and
# the connection fails only after about 3 s. Inside a private network namespace (this script re-runs
# itself under `unshare -n`, so the host's network is never touched) the local route of 127.0.0.0/8 is
# narrowed to the slices that hold the fake update service (127.0.0.x) and the fake miners (127.0.2.x),
# and the absent slices 127.0.1.x, 127.0.3.x and 127.0.4.x are routed into a veth pair whose other end
# answers nothing. Only loopback addresses are used.
#
# Usage (as root):  benchmarks/lan_shaped.sh [BENCHMARK_BINARY] [BATCH_SIZE...]
#   BENCHMARK_BINARY  default: build/tests/miner_manager/bench_miner_manager
#   BATCH_SIZE        default: 50 200

set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bench="${1:-$here/../build/tests/miner_manager/bench_miner_manager}"
shift || true
batches=("$@")
[ ${#batches[@]} -gt 0 ] || batches=(50 200)

if [ ! -x "$bench" ]; then
    echo "benchmark binary not found: $bench (build the bench_miner_manager target first)" >&2
    exit 1
fi
bench="$(cd "$(dirname "$bench")" && pwd)/$(basename "$bench")"

if [ "${QUARNHUB_LAN_SHAPED_INSIDE:-}" != 1 ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "needs root: it makes a private network namespace (unshare -n)" >&2
        exit 1
    fi
    QUARNHUB_LAN_SHAPED_INSIDE=1 exec unshare -n "$0" "$bench" "${batches[@]}"
fi

# ---- inside the private network namespace ----
ip link set lo up
ip route del local 127.0.0.0/8 dev lo table local
ip route add local 127.0.0.0/24 dev lo table local # the fake update service on 127.0.0.1
ip route add local 127.0.2.0/24 dev lo table local # the fake miners
ip link add qhv0 type veth peer name qhv1
ip link set qhv0 up
ip link set qhv1 up
sysctl -q -w net.ipv4.conf.all.route_localnet=1
ip addr add 127.0.9.1/32 dev qhv0
for slice in 1 3 4; do
    ip route add "127.0.$slice.0/24" dev qhv0 src 127.0.9.1
done

echo "LAN-shaped loopback: 127.0.1.x, 127.0.3.x and 127.0.4.x fail after about 3 s"
best=""
for batch in "${batches[@]}"; do
    out="$("$bench" scan "$batch")" || true
    echo "$out"
    seconds="$(echo "$out" | awk '/scan wall time/ {print $4}')"
    if [ -n "$seconds" ] && { [ -z "$best" ] || [ "$(echo "$seconds < $best" | bc)" = 1 ]; }; then
        best=$seconds
    fi
done

# nmap on the same 1,018 addresses, in the same namespace, when it is installed.
if command -v nmap >/dev/null; then
    targets="$(mktemp)"
    python3 - "$targets" <<'PY'
import ipaddress, sys
first, last = int(ipaddress.IPv4Address("127.0.1.1")), int(ipaddress.IPv4Address("127.0.4.250"))
with open(sys.argv[1], "w") as out:
    for n in range(first, last + 1):
        out.write(f"{ipaddress.IPv4Address(n)}\n")
PY
    # The same farm as the benchmark's, served meanwhile by the simulator: 250 miners on 127.0.2.x.
    sim="$(dirname "$bench")/../sim/quarnhub-sim"
    simdir="$(mktemp -d)"
    "$sim" --miners 250 --plain 0 --out "$simdir" >/dev/null 2>&1 &
    sim_pid=$!
    for _ in $(seq 1 100); do
        [ -s "$simdir/env" ] && break
        sleep 0.1
    done
    # nmap as root scans with raw SYN packets; -sT connects as the application does. The better one counts.
    nmap_best=""
    for mode in -sS -sT; do
        start=$(date +%s.%N)
        open_ports=$(nmap "$mode" -Pn -n -p80 --open -iL "$targets" -oG - 2>/dev/null | grep -c "80/open" || true)
        nmap_seconds=$(echo "$(date +%s.%N) - $start" | bc)
        printf 'nmap %s -Pn -p80 --open   %.3f s (%d open)\n' "$mode" "$nmap_seconds" "$open_ports"
        if [ "$open_ports" -gt 0 ] && { [ -z "$nmap_best" ] || [ "$(echo "$nmap_seconds < $nmap_best" | bc)" = 1 ]; }; then
            nmap_best=$nmap_seconds
        fi
    done
    rm -f "$targets"
    kill -INT "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    rm -rf "$simdir"
    if [ -n "$best" ] && [ -n "$nmap_best" ]; then
        printf 'best scan %.3f s: %.2fx the faster nmap (%.3f s)\n' "$best" "$(echo "$best / $nmap_best" | bc -l)" "$nmap_best"
    fi
else
    echo "nmap is not installed: apt-get install nmap for the comparison"
fi
