#!/usr/bin/env bash
# The suite's main job, on any machine: installs what is missing, builds, starts
# the simulator (an interface with a command station on a pseudo-terminal), the
# server against it, and a throttle. Close the throttle (or press Ctrl-C) to end.
#
# Without a display the server runs headless and a short scripted client shows
# that the layout answers; with --stay it keeps serving until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    cat <<'TEXT'
What happens:
  1. The programs are built (only those the demo runs; the first time takes a while).
  2. zt-sim starts: a ZT-USB interface with a command station, on a pseudo-terminal.
  3. The ZT-USB server window opens. On the very first start it asks once for the
     language of the whole suite; choose one and it starts serving the simulator.
  4. The throttle (tramix) opens: type a locomotive address (3) and press Enter,
     then move the slider. Close the throttle to end the demo.
TEXT
else
    cat <<'TEXT'
What happens (no display):
  1. The programs are built (only those the demo runs; the first time takes a while).
  2. zt-sim starts: a ZT-USB interface with a command station, on a pseudo-terminal.
  3. The server starts headless and a short scripted client asks the command
     station through it.
TEXT
fi

scripts/install-deps.sh
# Only the programs the demo runs, not the tests: the windows come up sooner.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_WERROR=ON >/dev/null
cmake --build build --parallel --target zt-sim zt-server tramix

bin="$PWD/build/bin"
stay=0
[ "${1:-}" = "--stay" ] && stay=1

# A private world for the demo, so that it never touches a real interface or the
# user's own settings.
export ZT_SETTINGS="${ZT_SETTINGS:-$PWD/build/demo/settings.ini}"
export ZT_PORT_DIR="${ZT_PORT_DIR:-$PWD/build/demo/ports}"
export ZT_RUNTIME_DIR="${ZT_RUNTIME_DIR:-$PWD/build/demo/run}"
export ZT_PORT_DEFAULTS=0
mkdir -p "$(dirname "$ZT_SETTINGS")" "$ZT_PORT_DIR" "$ZT_RUNTIME_DIR"

pids=()
cleanup() {
    # Last started first: the server ends before the interface it holds goes away.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[$i]}" 2>/dev/null || true
        wait "${pids[$i]}" 2>/dev/null || true
    done
}
trap cleanup EXIT INT TERM

# The simulator says when its port is there.
coproc SIM { exec "$bin/zt-sim" --port 1; }
pids+=("$SIM_PID")
read -r ready <&"${SIM[0]}"
echo "$ready"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    # First start: the server asks for the language of the whole suite.
    grep -qi '^AutoStart=' "$ZT_SETTINGS" 2>/dev/null || cat >>"$ZT_SETTINGS" <<'INI'
[SOFTWARE\Vemo Vavodavuvi\ZT-Server\Settings]
AutoStart=1
INI
    "$bin/zt-server" & pids+=("$!")
    echo "Starting tramix; close it to end the demo."
    "$bin/tramix"
else
    echo "No display: running the server headless."
    "$bin/zt-server" --headless & pids+=("$!")
    for _ in $(seq 50); do
        (exec 3<>/dev/tcp/127.0.0.1/5550) 2>/dev/null && break
        sleep 0.2
    done
    ask() { # one request line, one answer line
        exec 3<>/dev/tcp/127.0.0.1/5550
        printf '%s\r\n' "$1" >&3
        IFS= read -r -t 3 answer <&3 || answer="(no answer)"
        exec 3<&-
        printf '  %-12s -> %s\n' "$1" "${answer%$'\r'}"
    }
    echo "A client asks the command station through the server:"
    ask 212100      # command-station version and type
    ask F0F0        # interface version and code number
    ask E3000003E0  # state of locomotive 3
    if [ "$stay" = 1 ]; then
        echo "Serving on ports 5550/5551; press Ctrl-C to end."
        wait
    fi
fi
