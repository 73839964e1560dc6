#!/usr/bin/env bash
# The Ansible collection as it ships: installs the artefact scripts/package.sh
# built, then checks the installed copy.
#
#   collection_test.sh ARTEFACT ZQSIM
#
# - ansible-doc renders both modules' documentation;
# - ansible-test's sanity tests that need nothing downloaded. The others
#   (ansible-doc, import, pep8, pylint, runtime-metadata, validate-modules,
#   yamllint) first install pinned Python packages into virtual environments
#   of their own, from the network; ansible-doc is run directly above, and
#   Debian's yamllint and pycodestyle below stand in for yamllint and pep8;
# - yamllint over the collection's YAML, its modules' documentation and the
#   roll-out playbook, and pycodestyle over its Python and the tests';
# - what the modules make of runs no simulated host shows (zqtool_test.py),
#   and the fleet scenarios with the real ansible-playbook (fleet_test.py).
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 ARTEFACT ZQSIM" >&2; exit 2; }
artefact=$(realpath "$1")
zqsim=$(realpath "$2")
source=$(realpath "$(dirname "$0")/../..")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

collections="$work/collections"
export ANSIBLE_COLLECTIONS_PATH="$collections" ANSIBLE_HOME="$work/ansible-home" ANSIBLE_NOCOLOR=1
ansible-galaxy collection install "$artefact" -p "$collections" >/dev/null
installed="$collections/ansible_collections/veltra/zqutils"

for module in zq_facts zq_firmware; do
  ansible-doc "veltra.zqutils.$module" >"$work/doc.txt"
  grep -q "^ATTRIBUTES:" "$work/doc.txt" && grep -q "^RETURN VALUES:" "$work/doc.txt" ||
    { echo "ansible-doc veltra.zqutils.$module: no attributes or return values" >&2; exit 1; }
done
echo "ansible-doc: zq_facts, zq_firmware"

python=$(python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
needs_network=(ansible-doc import pep8 pylint runtime-metadata validate-modules yamllint)
(cd "$installed" && HOME="$work" ansible-test sanity --python "$python" \
  $(printf -- '--skip-test %s ' "${needs_network[@]}") 2>&1 | grep -v '^WARNING: .*locale')

# The modules' documentation is YAML inside Python strings.
docs="$work/module-docs"
mkdir "$docs"
python3 - "$installed/plugins/modules" "$docs" <<'EOF'
import ast, os, sys
modules, out = sys.argv[1:]
for name in sorted(os.listdir(modules)):
    tree = ast.parse(open(os.path.join(modules, name)).read())
    for node in tree.body:
        if isinstance(node, ast.Assign) and node.targets[0].id in ("DOCUMENTATION", "EXAMPLES", "RETURN"):
            with open(os.path.join(out, "%s.%s.yml" % (name[:-3], node.targets[0].id)), "w") as f:
                f.write("---\n" + node.value.value.lstrip("\n").removeprefix("---\n"))
EOF
yamllint -s -d '{extends: default, rules: {line-length: {max: 120}}}' \
  "$installed" "$source/ansible_collections/veltra/zqutils/galaxy.yml" "$docs" "$source/docs/fleet-rollout.yml"
pycodestyle --max-line-length=120 --ignore=E402,W503,W504 "$installed/plugins" "$source/tests/ansible" \
  "$source/tests/json"
echo "yamllint, pycodestyle: clean"

python3 "$source/tests/ansible/zqtool_test.py" "$collections"
python3 "$source/tests/ansible/fleet_test.py" --zqsim "$zqsim" --source "$source" --collections "$collections"
