#!/usr/bin/env bash
# Installs, only when missing, the Debian packages a task needs.
#   install-deps.sh            the build and every test
#   install-deps.sh --demo     only building the two tools and zqsim
#   install-deps.sh --package  making and checking the Debian package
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

case "${1:-}" in
  --demo) packages=("${demo_packages[@]}") ;;
  --package) packages=("${package_packages[@]}") ;;
  "") ;;
  *) echo "usage: $0 [--demo|--package]" >&2; exit 2 ;;
esac

missing=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
