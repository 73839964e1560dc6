#!/usr/bin/python
# Bring Veltra adapter ports to a firmware image with zqupdate --json.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: zq_firmware
short_description: Bring Veltra network adapter ports to a firmware image
description:
  - Writes a firmware image file into every port of the host that it fits, or into one port, with
    C(zqupdate --json --write --silent).
  - Writes a kind only when the image is newer than what is installed, so a second run writes nothing and
    reports C(changed=false).
  - Updates as an operator who answers yes would; the port's interface goes down for the write and comes
    back up after it.
  - In check mode it compares the image with what is installed (C(zqupdate --json)) and reports what a run
    would write, writing nothing.
  - Fails with the tool's own message when the tool fails or the image fits no port.
version_added: "7.6.1"
options:
  image:
    description:
      - The firmware image file on the managed host.
    type: path
    required: true
  interface:
    description:
      - The one port to update (an interface name or a MAC address). All ports when omitted.
    type: str
  backup:
    description:
      - Save each image the write replaces to C(/var/lib/zqutils) first.
    type: bool
    default: false
  command_prefix:
    description:
      - Words put before C(zqupdate) on its command line, split as a shell would.
      - Empty on a real host. C(zqsim --host DIR) rehearses the update on a simulated host instead.
    type: str
    default: ""
author:
  - Korvane
notes:
  - Supports check mode.
  - Some kinds need a reset or a power cycle before the adapter runs them; the return value C(restart_required)
    says so.
"""

EXAMPLES = r"""
- name: Bring every adapter port to the controller firmware image
  veltra.zqutils.zq_firmware:
    image: /var/tmp/mc-7.8.0.1000.img
    backup: true
  register: update

- name: Only eth0
  veltra.zqutils.zq_firmware:
    image: /var/tmp/mc-7.8.0.1000.img
    interface: eth0

- name: Rehearse on a simulated copy of the host
  veltra.zqutils.zq_firmware:
    image: /var/tmp/mc-7.8.0.1000.img
    command_prefix: zqsim --host /var/tmp/rehearsal
"""

RETURN = r"""
result:
  description: The document zqupdate printed (described in docs/json.md of zqutils).
  returned: when the tool printed one
  type: dict
updates:
  description:
    - One entry per port and firmware kind written, or in check mode that a run would write.
  returned: always
  type: list
  elements: dict
  sample:
    - {interface: eth0, kind: mc, installed: "7.6.1.1006", image: "7.8.0.1000", outcome: written,
       activation: done}
restart_required:
  description: A written kind still waits for a reset or a power cycle the tool could not make.
  returned: always
  type: bool
stderr:
  description: What the tool printed on standard error.
  returned: always
  type: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.veltra.zqutils.plugins.module_utils.zqtool import (
    COMMAND_PREFIX_SPEC,
    failure_message,
    ports_of,
    run_failed,
    run_tool,
)


def updates_of(document, check_mode):
    """The kinds written, or in check mode the kinds a write would write."""
    updates = []
    for _, port in ports_of(document):
        for f in port.get("firmware", []):
            if check_mode:
                take = f.get("verdict") == "newer_available"
            else:
                take = f.get("outcome") == "written"
            if not take:
                continue
            entry = {"interface": port["interface"], "kind": f["kind"], "installed": f["installed"],
                     "image": f["image"], "outcome": f.get("outcome", "would_write")}
            if "activation" in f:
                entry["activation"] = f["activation"]
            updates.append(entry)
    return updates


def main():
    module = AnsibleModule(
        argument_spec=dict(
            image=dict(type="path", required=True),
            interface=dict(type="str"),
            backup=dict(type="bool", default=False),
            command_prefix=COMMAND_PREFIX_SPEC,
        ),
        supports_check_mode=True,
    )
    args = ["--json", "--image", module.params["image"]]
    if module.params["interface"]:
        args += ["-i", module.params["interface"]]
    if not module.check_mode:
        args += ["--write", "--silent"]
        if module.params["backup"]:
            args.append("--backup")
    rc, document, err, command = run_tool(module, "zqupdate", args)
    updates = updates_of(document, module.check_mode) if document else []
    if module.check_mode:
        changed = bool(updates)
    else:
        changed = bool(document and document.get("changed"))
    restart = any(u.get("activation") in ("reset_required", "power_cycle_required") for u in updates)
    if run_failed(rc, document):
        module.fail_json(msg=failure_message(rc, document, err), rc=rc, cmd=command, changed=changed,
                         result=document, updates=updates, restart_required=restart, stderr=err)
    module.exit_json(changed=changed, result=document, updates=updates, restart_required=restart, stderr=err)


if __name__ == "__main__":
    main()
