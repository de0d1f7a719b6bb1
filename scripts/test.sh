#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (window tests on Qt's
# offscreen platform). Then builds the suite again with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-sanitize/ and runs every test under them,
# end-to-end tests included; the first finding (leaks included) fails its test.
#
# --sanitize: only the sanitizer build and its run.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitized()
{
    # -O1, as the sanitizers' makers advise, and line tables only (-g1): the
    # findings and their stack traces with file and line are the same, the build
    # is much shorter.
    cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_WERROR=ON \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DZT_SANITIZE=address,undefined >/dev/null
    cmake --build build-sanitize --parallel "$(nproc)"
    QT_QPA_PLATFORM=offscreen ctest --test-dir build-sanitize --output-on-failure --parallel "$jobs" \
        --timeout 900
}

# Twice as many tests at once as there are cores: the long tests mostly wait (for
# the simulated line, the server's idle limit, a paced soak), and the two that
# load the machine with crowds of clients take turns.
jobs=$(( $(nproc) * 2 ))

scripts/install-deps.sh
if [ "${1:-}" = "--sanitize" ]; then
    sanitized
    exit 0
fi
scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure --parallel "$jobs" --timeout 300
sanitized
