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
for batch in "${batches[@]}"; do
    "$bench" scan "$batch"
done
