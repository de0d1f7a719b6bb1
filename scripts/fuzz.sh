#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/, and runs one target (all of them,
# one after the other, when none is named) for the given time.
#
#   scripts/fuzz.sh [TARGET] [SECONDS]     default: every target, 60 s each
#
# Each run starts from a work copy of the target's seeds (tests/fuzz/<target>/)
# in build-fuzz/corpus/<target>/, which keeps what the fuzzer learns between runs
# without touching the seeds. Crash inputs are written to build-fuzz/crashes/<target>/;
# copy one into tests/fuzz/<target>/ as crash-<name> once its cause is mended, so
# that the replay test keeps it. Environment: FUZZ_JOBS (parallel runs of one
# target, default 1), FUZZ_MAX_LEN (default 4096).
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(codec settings clientlines serialframes updatefile description values throttlesettings)
seconds=60
if [ $# -ge 1 ] && [[ ! "$1" =~ ^[0-9]+$ ]]; then
    found=0
    for t in "${targets[@]}"; do [ "$t" = "$1" ] && found=1; done
    if [ $found -eq 0 ]; then
        echo "unknown target '$1'; targets: ${targets[*]}" >&2
        exit 64
    fi
    targets=("$1")
    shift
fi
[ $# -ge 1 ] && seconds=$1

# clang 14 with its libFuzzer runtime (Debian: clang-14, libclang-rt-14-dev).
if ! command -v clang++-14 >/dev/null || ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing: clang-14 libclang-rt-14-dev"
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q clang-14 libclang-rt-14-dev
fi
scripts/install-deps.sh

build=build-fuzz
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
mkdir -p "$build"
# Two runs started side by side must not build into the same folder at once.
(
    flock 9
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
        -DZT_FUZZ=ON "${launcher[@]}" >/dev/null
    cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]/#/fuzz_}"
) 9>"$build/.build.lock"

summary=()
for t in "${targets[@]}"; do
    corpus="$build/corpus/$t"
    crashes="$build/crashes/$t"
    mkdir -p "$corpus" "$crashes"
    cp -n tests/fuzz/"$t"/* "$corpus"/ 2>/dev/null || true
    before=$(find "$crashes" -type f | wc -l)
    log="$build/fuzz-$t.log"
    echo "== $t: ${seconds} s"
    # -timeout: an input that takes this long is a hang; -rss_limit_mb: a reader
    # that grows without bound. A run stops at its first crash, unless FUZZ_JOBS
    # is set: fork mode goes on after crashes, but each of its jobs replays the
    # corpus first, which costs much of the time on a busy machine.
    set +e
    ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:malloc_context_size=5 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$build/bin/fuzz_$t" "$corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len="${FUZZ_MAX_LEN:-4096}" -artifact_prefix="$crashes/" -print_final_stats=1 \
        ${FUZZ_JOBS:+-fork="$FUZZ_JOBS" -ignore_crashes=1} >"$log" 2>&1
    status=$?
    set -e
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1 || true)
    [ -z "$execs" ] && execs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#' || true)
    after=$(find "$crashes" -type f | wc -l)
    line="$t: ${seconds} s, ${execs:-0} executions, $((after - before)) new crash files (exit $status, log $log)"
    echo "$line"
    summary+=("$line")
done
echo
echo "Summary:"
printf '  %s\n' "${summary[@]}"
