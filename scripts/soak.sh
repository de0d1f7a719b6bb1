#!/usr/bin/env bash
# Soak run: zt-server headless against zt-sim (paced at the line rate) for MINUTES
# (default 10), with 50 command clients checking every answer, 50 broadcast clients,
# bursts of broadcasts, the interface unplugged and plugged back every 30 s, and
# clients leaving and coming back. Prints a summary and exits non-zero when one of
# its musts fails. Further options go to the driver (build/bin/zt-soak --help).
#
# The client ports 5550/5551 are fixed: the run takes place in a network namespace
# of its own where the system allows one, so that a server already running on this
# machine neither answers in its place nor is disturbed.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes="${1:-10}"
shift || true
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_WERROR=ON >/dev/null
cmake --build build --parallel "$(nproc)" --target zt-soak >/dev/null
export ZT_BIN_DIR="$PWD/build/bin" ZT_PORT_DEFAULTS=0
run=(build/bin/zt-soak --minutes "$minutes" "$@")
if unshare -rn true 2>/dev/null; then
    exec unshare -rn sh -c 'ip link set lo up 2>/dev/null || true; exec "$@"' sh "${run[@]}"
fi
echo "soak: no private network namespace; using this machine's ports 5550/5551" >&2
exec "${run[@]}"
