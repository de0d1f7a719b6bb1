#!/usr/bin/env bash
# Installs what the suite needs on Debian 12, skipping what is already there.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-serialport-dev qt6-charts-dev qcoro-qt6-dev libgl-dev
    qt6-qpa-plugins qt6-translations-l10n xvfb xauth
    libavahi-client-dev # zt-withrottle announces itself over mDNS through Avahi
    qt6-websockets-dev # zt-withrottle's web throttle talks to the browser over a WebSocket
    chromium chromium-driver python3-selenium # the web throttle's test drives a headless browser
    libfaketime # the server's end-to-end test steps the wall clock of zt-server with it
    desktop-file-utils man-db # the install test checks the desktop entries and manual pages
    dpkg-dev file # scripts/package.sh: CPack computes the package's dependencies with them
    lintian # scripts/package.sh checks the package with it
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
