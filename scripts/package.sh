#!/usr/bin/env bash
# Builds the Debian package of the suite (zt-usb_<version>_<arch>.deb) with CPack
# into build-package/ and prints its path. Its dependencies are computed from the
# libraries the programs link (dpkg-shlibdeps).
#
#   sudo apt install ./build-package/zt-usb_<version>_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh >&2
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_WERROR=ON \
    -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build-package --parallel >&2
(cd build-package && cpack -G DEB >&2)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-package/CMakeCache.txt)
package="build-package/zt-usb_${version}_$(dpkg --print-architecture).deb"
[ -f "$package" ] || { echo "package.sh: $package was not made" >&2; exit 1; }
realpath "$package"
