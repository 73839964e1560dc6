#!/usr/bin/env bash
# Builds the Debian package from the tree and checks it with lintian:
#   scripts/package.sh        ->  build/package/zqutils_<version>_<arch>.deb
# A build of its own, with Debian's build flags (hardening included) and the
# /usr prefix; tests are not built here.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --package

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
# Debian's flags, plus paths in the binaries relative to the tree, so that
# the package does not depend on where the tree was checked out.
export CXXFLAGS="$CXXFLAGS $CPPFLAGS -ffile-prefix-map=$PWD=."
cmake --preset package >/dev/null
cmake --build --preset package
rm -f build/package/*.deb
(cd build/package && cpack -G DEB >/dev/null)
deb=$(ls build/package/*.deb)
lintian --fail-on error --tag-display-limit 0 "$deb"
echo "package: $deb"
