#!/usr/bin/python
# Inventory of Veltra network adapters as facts, from zqinventory --json.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: zq_facts
short_description: Gather the firmware inventory of Veltra network adapters
description:
  - Runs C(zqinventory --json) on the managed host and returns its document as the fact C(zqutils).
  - Reads only; it never changes the adapters, so it reports C(changed=false) and works in check mode.
  - The host needs the zqutils tools and the C(zqc) driver, and the module runs as root.
version_added: "7.6.1"
options:
  command_prefix:
    description:
      - Words put before C(zqinventory) on its command line, split as a shell would.
      - Empty on a real host. C(zqsim --host DIR) runs the inventory on a simulated host instead.
    type: str
    default: ""
author:
  - Korvane
notes:
  - Supports check mode.
"""

EXAMPLES = r"""
- name: Read the adapters' firmware versions
  veltra.zqutils.zq_facts:

- name: Show the controller firmware of eth0
  ansible.builtin.debug:
    msg: "{{ ansible_facts.zqutils.ports.eth0.firmware.mc }}"

- name: The same on a simulated host
  veltra.zqutils.zq_facts:
    command_prefix: zqsim --host /var/tmp/rehearsal
"""

RETURN = r"""
ansible_facts:
  description: Facts about the host's Veltra adapters.
  returned: success
  type: complex
  contains:
    zqutils:
      description: The inventory.
      type: complex
      contains:
        inventory:
          description: The document C(zqinventory --json) printed (described in docs/json.md of zqutils).
          type: dict
        ports:
          description:
            - By interface name, the port's adapter and installed versions.
            - C(firmware) maps each kind (mum, uefirom, bootrom, mc, bundle) to its version, or null when
              none is recorded.
          type: dict
          sample:
            eth0:
              mac: "02-5A-51-00-00-40"
              pci_address: "0000:04:00.0"
              adapter: "0000:04:00"
              serial: "202601150000000000041234"
              firmware: {mum: "2.1.0.5", uefirom: "2.7.1.0", bootrom: "5.1.0.1004", mc: "7.6.1.1006",
                         bundle: "7.6.1.1006"}
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.veltra.zqutils.plugins.module_utils.zqtool import (
    COMMAND_PREFIX_SPEC,
    failure_message,
    ports_of,
    run_failed,
    run_tool,
)


def port_facts(document):
    ports = {}
    for adapter, port in ports_of(document):
        ports[port["interface"]] = {
            "mac": port["mac"],
            "pci_address": port["pci_address"],
            "adapter": adapter["pci_address"],
            "serial": adapter["serial"],
            "accessible": port["accessible"],
            "firmware": dict((f["kind"], f["installed"]) for f in port["firmware"]),
        }
    return ports


def main():
    module = AnsibleModule(argument_spec=dict(command_prefix=COMMAND_PREFIX_SPEC), supports_check_mode=True)
    rc, document, err, command = run_tool(module, "zqinventory", ["--json"])
    if run_failed(rc, document):
        module.fail_json(msg=failure_message(rc, document, err), rc=rc, cmd=command, inventory=document)
    facts = {"zqutils": {"inventory": document, "ports": port_facts(document)}}
    module.exit_json(changed=False, ansible_facts=facts)


if __name__ == "__main__":
    main()
