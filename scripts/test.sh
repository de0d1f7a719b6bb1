#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (window tests on Qt's
# offscreen platform).
#
# --sanitize: the same, built with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-sanitize/; the first finding (leaks included) fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = "--sanitize" ]; then
    scripts/install-deps.sh
    cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_WERROR=ON \
        -DZT_SANITIZE=address,undefined >/dev/null
    cmake --build build-sanitize --parallel
    export QT_QPA_PLATFORM=offscreen
    ctest --test-dir build-sanitize --output-on-failure --parallel 2 --timeout 900
    exit 0
fi
scripts/install-deps.sh
scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure --parallel 2 --timeout 300
