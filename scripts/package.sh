#!/usr/bin/env bash
# Builds the Debian package and the RPM from the tree, and checks them with
# lintian and rpmlint:
#   scripts/package.sh        ->  build/package/zqutils_<version>_<arch>.deb
#                                 build/package/zqutils-<version>-1.<arch>.rpm
# A build of its own, with Debian's build flags (hardening included) and the
# /usr prefix; tests are not built here.
#   scripts/package.sh DIR    packages what the configured build DIR built
#                             (scripts/test.sh checks the packaging this way
#                             without compiling everything a third time)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --package

build="${1:-}"
if [ -z "$build" ]; then
  build=build/package
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  eval "$(dpkg-buildflags --export=sh)"
  # Debian's flags, plus paths in the binaries relative to the tree, so that
  # the package does not depend on where the tree was checked out.
  export CXXFLAGS="$CXXFLAGS $CPPFLAGS -ffile-prefix-map=$PWD=."
  cmake --preset package >/dev/null
  cmake --build --preset package
fi
rm -f "$build"/*.deb "$build"/*.rpm
(cd "$build" && cpack -G "DEB;RPM" >/dev/null)
deb=$(ls "$build"/*.deb)
rpm=$(ls "$build"/*.rpm)
lintian --fail-on error --tag-display-limit 0 "$deb"
# Its warnings are shown; an error fails the build.
rpmlint -c packaging/rpmlint.toml "$rpm"
echo "package: $deb"
echo "package: $rpm"

# The Ansible collection, built as it ships, beside the package
# (build/package/veltra-zqutils-<version>.tar.gz): the artefact that
# tests/ansible/collection_test.sh installs and tests. Its version is the
# package's.
collection=ansible_collections/veltra/zqutils
version=$(sed -n 's/^version: *//p' "$collection/galaxy.yml")
case "$deb" in
  */zqutils_"$version"_*) ;;
  *) echo "$collection/galaxy.yml: version $version is not the package's ($deb)" >&2; exit 1 ;;
esac
rm -f "$build"/veltra-zqutils-*.tar.gz
ansible-galaxy collection build "$collection" --output-path "$build" >/dev/null
echo "collection: $build/veltra-zqutils-$version.tar.gz"
