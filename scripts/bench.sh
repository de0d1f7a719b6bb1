#!/usr/bin/env bash
# Builds and runs the relay benchmark: zt-server against the same exchanges made
# straight on a pseudo-terminal and through ser2net, throughput against a device
# and against zt-sim paced at 57600 baud, dekodo --read and the dekodo window's
# "Read all" against zt-sim answering at once, idle cost and memory, and the
# phone bridge zt-withrottle against a plain command client. Prints a table that ends with each goal beside its
# figure and its peer from the same run, and writes the figures as JSON.
#
#   scripts/bench.sh [zt-bench options]   e.g. --rounds 2000 --idle-seconds 30
#   scripts/bench.sh --only bridge        one section (overhead, throughput, idle,
#                                         bridge, sim, dekodo, dekodo-window,
#                                         client-programs; comma-separated)
#
# ser2net (the peer the relay is measured against) is installed with apt-get when
# it is missing and the script runs as root; it is no part of the suite's own
# dependencies.
#
# BUILD_DIR (default build-bench) is where it builds; BENCH_JSON where the figures go.
# It runs in a private network namespace when it can (root or unprivileged user
# namespaces), so that the fixed ports 5550 / 5551 of a running server do not matter.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_BENCH=ON \
    -DBUILD_TESTING=OFF ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER} >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target zt-bench zt-server zt-withrottle zt-sim tramix zt-konfig dekodo
bin=$(cd "$build/bin" && pwd)
json=${BENCH_JSON:-$(cd "$build" && pwd)/bench-$(date -u +%Y%m%dT%H%M%SZ).json}
args=(--bin "$bin" --json "$json" --description "$PWD/resources/dekodo/STANDARD_EN.DEC")
find_ser2net() { command -v ser2net || ls /usr/sbin/ser2net 2>/dev/null; }
if ! find_ser2net >/dev/null && [ "$(id -u)" = 0 ]; then
    echo "bench.sh: installing ser2net, the peer the relay is measured against" >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ser2net >/dev/null ||
        echo "bench.sh: ser2net could not be installed; its rows stay empty" >&2
fi
if ser2net=$(find_ser2net); then
    args+=(--ser2net "$ser2net")
else
    echo "bench.sh: ser2net is not installed (apt-get install ser2net); its rows stay empty" >&2
fi
# ser2net looks up its listening address with AI_ADDRCONFIG, which finds nothing in
# a namespace that has only loopback addresses: loopback gets one more.
netns='ip link set lo up; ip addr add 10.201.0.1/32 dev lo 2>/dev/null || true; exec "$0" "$@"'
if [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
    unshare -n bash -c "$netns" "$bin/zt-bench" "${args[@]}" "$@"
elif unshare -rn true 2>/dev/null; then
    unshare -rn bash -c "$netns" "$bin/zt-bench" "${args[@]}" "$@"
else
    echo "bench.sh: no private network namespace; using this machine's loopback" >&2
    "$bin/zt-bench" "${args[@]}" "$@"
fi
