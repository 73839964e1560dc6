#!/usr/bin/env bash
# Installs, only when missing, the Debian packages a task needs.
#   install-deps.sh            the build and every test
#   install-deps.sh --demo     only building the two tools and zqsim
#   install-deps.sh --package  making and checking the Debian package
#   install-deps.sh --kernel-stage  only the real-kernel stage's machine
# The full set includes the kernel stage's packages; when they cannot be
# installed the stage is skipped, so their failure is said and not fatal.
set -euo pipefail

demo_packages=(cmake g++ ninja-build gettext nlohmann-json3-dev)
packages=("${demo_packages[@]}" libgtest-dev libgmock-dev clang libclang-rt-14-dev openssl
          libxml2-dev man-db groff-base
          python3-jsonschema  # checks every JSON document of the end-to-end tests against the schema
          ansible-core        # runs the collection's fleet test
          python3-venv yamllint pycodestyle  # the collection's sanity tests and linters
          jq)  # scripts/record-runs.sh edits host files with it
package_packages=("${demo_packages[@]}" dpkg-dev file lintian man-db groff-base
                  rpm rpmlint  # the RPM: CPack's rpmbuild, the check, a scratch install
                  ansible-core)  # builds the collection's artefact
# Debian's kernel and its headers, QEMU and busybox: scripts/kernel-stage.sh.
kernel_packages=(qemu-system-x86 linux-image-amd64 linux-headers-amd64 busybox-static cpio kmod)

case "${1:-}" in
  --demo) packages=("${demo_packages[@]}") ;;
  --package) packages=("${package_packages[@]}") ;;
  --kernel-stage) packages=() ;;
  "") ;;
  *) echo "usage: $0 [--demo|--package|--kernel-stage]" >&2; exit 2 ;;
esac
optional=()
case "${1:-}" in "" | --kernel-stage) optional=("${kernel_packages[@]}") ;; esac

missing_of() {
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || echo "$pkg"
  done
}
mapfile -t missing < <(missing_of "${packages[@]}")
mapfile -t missing_optional < <(missing_of "${optional[@]}")
[ ${#missing[@]} -eq 0 ] && [ ${#missing_optional[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
install() { DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$@"; }
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  install "${missing[@]}"
fi
if [ ${#missing_optional[@]} -gt 0 ]; then
  echo "installing: ${missing_optional[*]}"
  install "${missing_optional[@]}" ||
    echo "install-deps: the kernel stage's packages could not be installed; the stage will be skipped"
fi
