#!/usr/bin/env bash
# Builds the Debian package of the suite (zt-usb_<version>-<revision>_<arch>.deb)
# with CPack into build-package/, checks it with lintian, Debian's package
# checker, and prints its verdict, then the package's path on the last line. Its
# dependencies are computed from the libraries the programs link
# (dpkg-shlibdeps). Ends with status 1 when lintian finds an error.
#
#   sudo apt install ./build-package/zt-usb_<version>-1_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh >&2
# The compiler here already makes position-independent code with read-only
# relocations; immediate binding is added at the link. The compile flags stay
# those of build/, so that the compiler cache serves this build from that one.
export LDFLAGS="$(dpkg-buildflags --get LDFLAGS) -Wl,-z,now"
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_WERROR=ON \
    -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build-package --parallel "$(nproc)" >&2
(cd build-package && cpack -G DEB >&2)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-package/CMakeCache.txt)
revision=$(sed -n 's/^ZT_PACKAGE_REVISION:STRING=//p' build-package/CMakeCache.txt)
package="build-package/zt-usb_${version}-${revision}_$(dpkg --print-architecture).deb"
[ -f "$package" ] || { echo "package.sh: $package was not made" >&2; exit 1; }

# Every error and warning lintian finds; the README says why each warning that is
# left stays.
findings=$(lintian --fail-on none --tag-display-limit 0 "$package" 2>&1 || true)
errors=$(grep -c '^E: ' <<<"$findings" || true)
warnings=$(grep -c '^W: ' <<<"$findings" || true)
[ -z "$findings" ] || echo "$findings" >&2
if [ "$errors" -gt 0 ]; then
    echo "package.sh: lintian: $errors error(s), $warnings warning(s); the package is not fit to ship" >&2
    exit 1
fi
echo "package.sh: lintian: no errors, $warnings warning(s) (README.md, \"Install\", says why each is left)" >&2
realpath "$package"
