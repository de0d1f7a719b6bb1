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
  3. The ZT-USB server window opens and serves the simulator, for this machine
     only. On the very first start it asks once for the language of the whole
     suite; choose one and it goes on.
  4. The throttle (tramix) opens: type a locomotive address (3) and press Enter,
     then move the slider. Close the throttle to end the demo.
TEXT
else
    cat <<'TEXT'
What happens (no display):
  1. The programs are built (only those the demo runs; the first time takes a while).
  2. zt-sim starts: a ZT-USB interface with a command station, on a pseudo-terminal.
  3. The server starts headless, for this machine only, and a short scripted
     client asks the command station through it; each answer is explained.
TEXT
fi

scripts/install-deps.sh
# Only the programs the demo runs, not the tests: the windows come up sooner.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_WERROR=ON >/dev/null
cmake --build build --parallel "$(nproc)" --target zt-sim zt-server tramix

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

# The demo's server is for this machine only: nothing on the network reaches it.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    # --start: the server serves at once (on the very first start after the
    # language question), whatever its setting "AutoStart" says.
    "$bin/zt-server" --start --listen 127.0.0.1 & pids+=("$!")
    echo "Starting tramix; close it to end the demo."
    "$bin/tramix"
else
    echo "No display: running the server headless."
    "$bin/zt-server" --headless --listen 127.0.0.1 & pids+=("$!")
    for _ in $(seq 50); do
        (exec 3<>/dev/tcp/127.0.0.1/5550) 2>/dev/null && break
        sleep 0.2
    done
    models=(Stellar Orbit Pilot Nimbus Quill)
    # What an answer line says, in a few words ("" when it is not the awaited one).
    meaning() { # request answer
        local a=$2
        case "$1:$a" in
            212100:6321*)
                local type=$((16#${a:6:2}))
                echo "command station: software ${a:4:1}.${a:5:1}, type ${a:6:2} (${models[$type]:-unknown model})" ;;
            F0F0:02*)
                echo "interface: version ${a:2:1}.${a:3:1}, code number ${a:4:2}" ;;
            212405:6222*)
                local status=$((16#${a:4:2})) words=()
                ((status & 1)) && words+=("track power off")
                ((status & 2)) && words+=("emergency stop")
                ((status & 8)) && words+=("programming mode")
                [ ${#words[@]} -eq 0 ] && words=("normal operation")
                local IFS=,
                echo "command station status: ${words[*]}" ;;
            E300*:E4*)
                local id=$((16#${a:2:2})) speed=$((16#${a:4:2})) f0f4=$((16#${a:6:2}))
                local steps=28 code=$((speed & 0x7F)) direction=reverse state
                case $((id & 7)) in 0) steps=14 ;; 1) steps=27 ;; 4) steps=128 ;; esac
                ((speed & 0x80)) && direction=forward
                if [ "$code" -eq 0 ]; then
                    state=stopped
                elif [ "$code" -eq 1 ]; then
                    state="emergency stop"
                elif [ "$steps" -eq 14 ] || [ "$steps" -eq 128 ]; then
                    state="step $((code - 1))"
                else
                    state="step $((((code & 15) << 1 | (code >> 4 & 1)) - 3))"
                fi
                local light=off
                ((f0f4 & 16)) && light=on
                local address=$((16#${1:6:2}))
                [ "${1:4:2}" = 00 ] || address=$(((16#${1:4:2} - 0xC0) * 256 + address))
                echo "locomotive $address: $steps steps, $direction, $state, light $light" ;;
            *:010100) echo "no answer from the command station" ;;
            *:6180E1) echo "the server refused the line" ;;
        esac
    }
    ask() { # request, what it asks: one request line, one answer line
        exec 3<>/dev/tcp/127.0.0.1/5550
        printf '%s\r\n' "$1" >&3
        IFS= read -r -t 3 answer <&3 || answer=""
        exec 3<&-
        answer="${answer%$'\r'}"
        printf '  %-12s  %s\n' "$1" "$2"
        if [ -z "$answer" ]; then
            printf '  %-12s  %s\n' "" "(no answer)"
        else
            printf '  -> %-10s  %s\n' "$answer" "$(meaning "$1" "$answer")"
        fi
    }
    echo "A client asks the command station through the server (request, then answer):"
    ask 212100 "command station version and type?"
    ask F0F0 "interface version?"
    ask 212405 "command station status?"
    ask E3000003E0 "state of locomotive 3?"
    if [ "$stay" = 1 ]; then
        echo "Serving on 127.0.0.1, ports 5550/5551 (this machine only); press Ctrl-C to end."
        wait
    fi
fi
