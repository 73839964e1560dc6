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
    reports C(changed=false). With I(force) it writes older and equal versions too.
  - Updates as an operator who answers yes would; the port's interface goes down for the write and comes
    back up after it.
  - In check mode it compares the image with what is installed (C(zqupdate --json)) and reports what a run
    would write, writing nothing.
  - A host without the C(zqc) driver, or without Veltra adapters, has nothing to update. The module ends
    without a change and says why in C(reason) (C(no_driver), C(no_adapters)), so that a roll-out over a
    mixed fleet with C(max_fail_percentage=0) goes on.
  - Updates the host's update journal holds as unfinished when the tool ends are reported in C(unfinished) and
    as warnings. In check mode these are what an earlier run left, which the next real run finishes; after a real
    run, what it could not finish (a write that failed part-way leaves its own).
  - Fails with the error in the tool's document; a run ended by a signal fails with a message that says so.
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
  force:
    description:
      - Write the image whatever the installed version is, C(zqupdate --force). This is how to downgrade
        (an image older than what is installed) or to rewrite the same version.
      - Every run then writes again, so it reports C(changed=true) each time.
    type: bool
    default: false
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
attributes:
  check_mode:
    description:
      - Reports in C(updates) what a run would write, and C(changed) when it would write anything, writing
        nothing.
    support: full
  diff_mode:
    description:
      - Shows the installed version of each port and kind before, and what the run wrote (or in check mode
        would write) after.
    support: full
author:
  - Korvane
notes:
  - Some kinds need a reset or a power cycle before the adapter runs them; the return value C(restart_required)
    says so.
  - A run ended by a signal is reported changed, since what it wrote is not known.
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

- name: Go back to an older controller firmware
  veltra.zqutils.zq_firmware:
    image: /var/tmp/mc-7.5.0.1000.img
    force: true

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
unfinished:
  description:
    - Updates the host's update journal holds as begun and never finished when the tool ended (each C(interface),
      C(pci_address), C(kinds), C(started)); the next real run finishes them.
  returned: always
  type: list
  elements: dict
reason:
  description:
    - Why the host has nothing to update, or null. C(no_driver) the C(zqc) driver is not loaded;
      C(no_adapters) the host has no Veltra adapter.
  returned: always
  type: str
  sample: no_adapters
diff:
  description: With C(--diff), by interface and kind, the installed versions before and after.
  returned: when diff mode is on and the tool printed a document
  type: dict
  sample: {before: {eth0: {mc: "7.6.1.1006"}}, after: {eth0: {mc: "7.8.0.1000"}}}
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
    NOTHING_TO_MANAGE,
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

# What check mode adds to the command line. The tool compares the image with
# every port (its status report), and would_write() reads that as a write
# would act on it. Once zqupdate has its dry run (the plan and preflight of
# the write, changing nothing), this becomes ["--write", "--dry-run",
# "--silent"]: its would_write outcomes and foreseen failures then answer
# exactly, shared firmware and images that do not fit included.
CHECK_MODE_ARGS = []


def command_args(params, check_mode):
    args = ["--json", "--image", params["image"]]
    if params["interface"]:
        args += ["-i", params["interface"]]
    if params["force"]:
        args.append("--force")
    if check_mode:
        return args + CHECK_MODE_ARGS
    args += ["--write", "--silent"]
    if params["backup"]:
        args.append("--backup")
    return args


def would_write(kind, force):
    if "outcome" in kind:
        return kind["outcome"] == "would_write"
    wanted = ("newer_available", "older", "current") if force else ("newer_available",)
    return kind.get("verdict") in wanted


def updates_of(document, check_mode, force):
    """The kinds written, or in check mode the kinds a write would write."""
    updates = []
    for _, port in ports_of(document):
        for f in port.get("firmware", []):
            if not (would_write(f, force) if check_mode else f.get("outcome") == "written"):
                continue
            entry = {"interface": port["interface"], "kind": f["kind"], "installed": f["installed"],
                     "image": f["image"], "outcome": "would_write" if check_mode else f["outcome"]}
            if "activation" in f:
                entry["activation"] = f["activation"]
            updates.append(entry)
    return updates


def version_diff(document, updates):
    """Before and after, by interface and kind, over every port that shows
    its versions."""
    before = {}
    for _, port in ports_of(document):
        if port.get("accessible", True) and port.get("firmware"):
            before[port["interface"]] = dict((f["kind"], f["installed"]) for f in port["firmware"])
    after = dict((name, dict(kinds)) for name, kinds in before.items())
    written = dict(((u["interface"], u["kind"]), u["image"]) for u in updates)
    for adapter, port in ports_of(document):
        # Firmware an adapter's ports share is written through one of them
        # and recorded on every one.
        siblings = [p["interface"] for p in adapter.get("ports", [])]
        for f in port.get("firmware", []):
            if f.get("reason") == "shared":
                image = next((written[(s, f["kind"])] for s in siblings if (s, f["kind"]) in written), None)
                if image:
                    after[port["interface"]][f["kind"]] = image
    for (name, kind), image in written.items():
        after.setdefault(name, {})[kind] = image
    return {"before": before, "after": after, "before_header": "installed firmware",
            "after_header": "firmware after the update"}


def main():
    module = AnsibleModule(
        argument_spec=dict(
            image=dict(type="path", required=True),
            interface=dict(type="str"),
            force=dict(type="bool", default=False),
            backup=dict(type="bool", default=False),
            command_prefix=COMMAND_PREFIX_SPEC,
        ),
        supports_check_mode=True,
    )
    check_mode, force = module.check_mode, module.params["force"]
    run = run_tool(module, "zqupdate", command_args(module.params, check_mode))
    if ended_by_signal(run.rc):
        module.fail_json(msg=signal_message(run, writes=not check_mode), rc=run.rc, cmd=run.command,
                         changed=not check_mode, updates=[], restart_required=False, unfinished=[], reason=None,
                         stderr=run.err)
    document = run.document
    unfinished = unfinished_of(document)
    warn_unfinished(module, unfinished)
    reason = nothing_to_manage(run)
    if reason:
        module.exit_json(changed=False, msg="Nothing to update: %s." % NOTHING_TO_MANAGE[reason], reason=reason,
                         result=document, updates=[], restart_required=False, unfinished=unfinished,
                         stderr=run.err)
    updates = updates_of(document, check_mode, force) if document else []
    changed = bool(updates) if check_mode else bool(document and document.get("changed"))
    restart = any(u.get("activation") in ("reset_required", "power_cycle_required") for u in updates)
    result = dict(changed=changed, result=document, updates=updates, restart_required=restart,
                  unfinished=unfinished, reason=None, stderr=run.err)
    if module._diff and document:
        result["diff"] = version_diff(document, updates)
    if run_failed(run):
        module.fail_json(msg=failure_message(run), rc=run.rc, cmd=run.command, **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
