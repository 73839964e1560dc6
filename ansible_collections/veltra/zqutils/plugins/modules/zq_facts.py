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
  - The host needs the zqutils tools, and the module runs as root.
  - A host without the C(zqc) driver, or without Veltra adapters, is not a failure. Its facts list no ports
    and say why in C(reason) (C(no_driver), C(no_adapters)), so that a mixed fleet can be inventoried with
    C(max_fail_percentage=0).
  - An update that an earlier run left unfinished (the tool was killed, the host lost power) is listed in
    C(unfinished) and reported as a warning.
  - Fails with the document's own error otherwise, and says so when the tool was ended by a signal.
version_added: "7.6.1"
options:
  command_prefix:
    description:
      - Words put before C(zqinventory) on its command line, split as a shell would.
      - Empty on a real host. C(zqsim --host DIR) runs the inventory on a simulated host instead.
    type: str
    default: ""
attributes:
  check_mode:
    description: Can run in check mode and return the same facts; it changes nothing either way.
    support: full
  diff_mode:
    description: Changes nothing, so it has no difference to show.
    support: none
author:
  - Korvane
"""

EXAMPLES = r"""
- name: Read the adapters' firmware versions
  veltra.zqutils.zq_facts:

- name: Show the controller firmware of eth0
  ansible.builtin.debug:
    msg: "{{ ansible_facts.zqutils.ports.eth0.firmware.mc }}"

- name: Hosts without adapters have nothing to update
  ansible.builtin.debug:
    msg: "nothing to manage: {{ ansible_facts.zqutils.reason }}"
  when: ansible_facts.zqutils.reason is not none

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
      returned: success
      type: complex
      contains:
        inventory:
          description: The document C(zqinventory --json) printed (described in docs/json.md of zqutils).
          returned: success
          type: dict
        ports:
          description:
            - By interface name, the port's adapter and installed versions; empty when C(reason) is set.
            - C(firmware) maps each kind (mum, uefirom, bootrom, mc, bundle) to its version, or null when
              none is recorded.
          returned: success
          type: dict
          sample:
            eth0:
              mac: "02-5A-51-00-00-40"
              pci_address: "0000:04:00.0"
              adapter: "0000:04:00"
              serial: "202601150000000000041234"
              accessible: true
              firmware: {mum: "2.1.0.5", uefirom: "2.7.1.0", bootrom: "5.1.0.1004", mc: "7.6.1.1006",
                         bundle: "7.6.1.1006"}
        unfinished:
          description:
            - Updates the host's update journal holds as begun and never finished, each with its C(interface),
              C(pci_address), C(kinds) and C(started). The next C(zq_firmware) run on the host finishes them;
              until then the versions of those ports may be half written.
          returned: success
          type: list
          elements: dict
          sample:
            - {interface: eth0, pci_address: "0000:04:00.0", kinds: [mc], started: "2026-01-01T00:00:00Z"}
        reason:
          description:
            - Why the host has nothing to manage, or null. C(no_driver) the C(zqc) driver is not loaded;
              C(no_adapters) the host has no Veltra adapter.
          returned: success
          type: str
          sample: no_driver
stderr:
  description: What the tool printed on standard error.
  returned: always
  type: str
rc:
  description: The tool's exit status (negative for a signal on a real host).
  returned: failure
  type: int
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.veltra.zqutils.plugins.module_utils.zqtool import (
    COMMAND_PREFIX_SPEC,
    ended_by_signal,
    failure_message,
    nothing_to_manage,
    ports_of,
    run_failed,
    run_tool,
    signal_message,
    unfinished_of,
    warn_unfinished,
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
    run = run_tool(module, "zqinventory", ["--json"])
    if ended_by_signal(run.rc):
        module.fail_json(msg=signal_message(run, writes=False), rc=run.rc, cmd=run.command, stderr=run.err)
    unfinished = unfinished_of(run.document)
    warn_unfinished(module, unfinished)
    reason = nothing_to_manage(run)
    if reason is None and run_failed(run):
        module.fail_json(msg=failure_message(run), rc=run.rc, cmd=run.command, inventory=run.document,
                         stderr=run.err)
    facts = {"zqutils": {"inventory": run.document, "ports": {} if reason else port_facts(run.document),
                         "unfinished": unfinished, "reason": reason}}
    module.exit_json(changed=False, ansible_facts=facts, stderr=run.err)


if __name__ == "__main__":
    main()
