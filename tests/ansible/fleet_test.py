#!/usr/bin/python3
"""The fleet roll-out of docs/fleet-rollout.yml, run by the real
ansible-playbook on three simulated hosts (each its own zqsim host directory,
reached with ansible_connection=local and the modules' command_prefix):

- check mode writes nothing and says what would change;
- a first run updates every host, a second run changes nothing;
- the facts hold the versions the text inventory prints;
- a fault on the second host stops the roll-out there, the third untouched.

fleet_test.py --zqsim PATH --source DIR. Prints each failed check; exits 1
when there is any."""

import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HOSTS = ["zq1", "zq2", "zq3"]
UPDATE_TASK = "Bring every adapter port to the image"
FACTS_TASK = "Read the installed firmware"
OLD_MC, NEW_MC = "7.6.1.1006", "7.8.0.1000"

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


class Fleet:
    """Three simulated hosts in their own directories, and an inventory that
    names them."""

    def __init__(self, work, name, zqsim, image):
        self.zqsim = zqsim
        self.dirs = {h: os.path.join(work, name, h) for h in HOSTS}
        for d in self.dirs.values():
            subprocess.run([zqsim, "--host", d, "--show"], check=True, stdout=subprocess.DEVNULL)
        self.inventory = os.path.join(work, name, "fleet.ini")
        with open(self.inventory, "w") as f:
            f.write("[zq_fleet]\n")
            for h in HOSTS:
                f.write('%s zq_command_prefix="%s --host %s"\n' % (h, zqsim, self.dirs[h]))
            f.write("\n[zq_fleet:vars]\nansible_connection=local\nansible_python_interpreter=/usr/bin/python3\n"
                    "zq_image=%s\nzq_copy_image=false\nzq_become=false\n" % image)

    def text_inventory(self, host):
        return subprocess.run([self.zqsim, "--host", self.dirs[host], "zqinventory"], check=True,
                              capture_output=True, text=True).stdout

    def flash(self, host):
        """A digest of the host's flash contents."""
        digest = hashlib.sha256()
        top = os.path.join(self.dirs[host], "flash")
        for name in sorted(os.listdir(top)):
            with open(os.path.join(top, name), "rb") as f:
                digest.update(name.encode() + b"\0" + f.read())
        return digest.hexdigest()

    def install_image(self, host, flash_file):
        """Fills a partition's flash file as an installed image would: a new
        image is then written over it only after an erase."""
        # Erased flash has no file: the partition's size is in the host file.
        name = "flash/" + flash_file
        with open(os.path.join(self.dirs[host], "host.json")) as f:
            model = json.load(f)
        size = next(int(p["size"], 0) for a in model["adapters"] for p in a["partitions"]
                    if p.get("file") == name)
        with open(os.path.join(self.dirs[host], name), "wb") as f:
            f.write(bytes(size))

    def add_fault(self, host, fault):
        path = os.path.join(self.dirs[host], "host.json")
        with open(path) as f:
            model = json.load(f)
        model["faults"] = [fault]
        with open(path, "w") as f:
            json.dump(model, f)


def playbook(work, source, inventory, playbooks, check_mode=False):
    """Runs ansible-playbook; returns its exit status, the task results and
    its output."""
    results = os.path.join(work, "results.jsonl")
    if os.path.exists(results):
        os.remove(results)
    config = os.path.join(work, "ansible.cfg")  # none from the user's home or the current directory
    open(config, "w").close()
    env = dict(os.environ)
    env.update({
        "ANSIBLE_CONFIG": config,
        "ANSIBLE_HOME": os.path.join(work, "ansible-home"),
        "ANSIBLE_LOCAL_TEMP": os.path.join(work, "ansible-tmp"),
        "ANSIBLE_REMOTE_TEMP": os.path.join(work, "ansible-tmp"),
        "ANSIBLE_COLLECTIONS_PATH": source,
        "ANSIBLE_CALLBACK_PLUGINS": os.path.join(source, "tests", "ansible", "callback_plugins"),
        "ANSIBLE_CALLBACKS_ENABLED": "record_results",
        "ANSIBLE_NOCOLOR": "1",
        "ANSIBLE_RETRY_FILES_ENABLED": "0",
        "ANSIBLE_DEPRECATION_WARNINGS": "0",
        "ZQ_RESULTS_FILE": results,
    })
    command = ["ansible-playbook", "-i", inventory] + playbooks + (["--check"] if check_mode else [])
    run = subprocess.run(command, cwd=work, env=env, capture_output=True, text=True)
    records = []
    if os.path.exists(results):
        with open(results) as f:
            records = [json.loads(line) for line in f]
    return run.returncode, records, run.stdout + run.stderr


def task_result(records, play, task, host):
    for r in records:
        if r["play"] == play and r["task"] == task and r["host"] == host:
            return r
    return None


def text_versions(text):
    """The text inventory as {interface: {label: value}}."""
    ports, current = {}, None
    for line in text.splitlines():
        m = re.match(r"^(\S+) - MAC: ", line)
        if m:
            current = ports.setdefault(m.group(1), {})
            continue
        m = re.match(r"^    (.+?:)\s+(\S+)$", line)
        if m and current is not None:
            current[m.group(1)] = m.group(2)
    return ports


LABELS = {"mum": "MUM version:", "uefirom": "UEFI ROM version:", "bootrom": "Boot ROM version:",
          "mc": "Controller version:", "bundle": "Bundle version:"}


def fact_versions(facts):
    """The zq_facts ports as the text inventory would print them."""
    ports = {}
    for name, port in facts["zqutils"]["ports"].items():
        ports[name] = {LABELS[k]: ("v" + v if v else "unknown") for k, v in port["firmware"].items()}
    return ports


def check_mode_writes_nothing(work, source, zqsim, image):
    fleet = Fleet(work, "check", zqsim, image)
    before = {h: fleet.flash(h) for h in HOSTS}
    rc, records, output = playbook(work, source, fleet.inventory, [os.path.join(source, "docs", "fleet-rollout.yml")],
                                   check_mode=True)
    if not check(rc == 0, "check run: exit status %d\n%s" % (rc, output)):
        return
    for h in HOSTS:
        r = task_result(records, 0, UPDATE_TASK, h)
        if not check(r and r["status"] == "ok", "check run: %s: no update result" % h):
            continue
        check(r["result"]["changed"] is True, "check run: %s: not reported as changing" % h)
        would = [(u["interface"], u["kind"], u["image"]) for u in r["result"]["updates"]]
        check(("eth0", "mc", NEW_MC) in would, "check run: %s: would write %s" % (h, would))
        check(fleet.flash(h) == before[h], "check run: %s: the flash changed" % h)
        check(OLD_MC in fleet.text_inventory(h), "check run: %s: the version changed" % h)


def rollout_then_rerun(work, source, zqsim, image):
    fleet = Fleet(work, "rollout", zqsim, image)
    book = os.path.join(source, "docs", "fleet-rollout.yml")
    rc, records, output = playbook(work, source, fleet.inventory, [book, book])
    if not check(rc == 0, "roll-out: exit status %d\n%s" % (rc, output)):
        return
    for h in HOSTS:
        first = task_result(records, 0, UPDATE_TASK, h)
        second = task_result(records, 1, UPDATE_TASK, h)
        if not check(first and second, "roll-out: %s: missing update results" % h):
            continue
        check(first["result"]["changed"] is True, "roll-out: %s: first run did not change" % h)
        written = [(u["interface"], u["kind"], u["outcome"]) for u in first["result"]["updates"]]
        check(written == [("eth0", "mc", "written")], "roll-out: %s: first run wrote %s" % (h, written))
        check(second["result"]["changed"] is False, "roll-out: %s: second run changed" % h)
        check(second["result"]["updates"] == [], "roll-out: %s: second run wrote %s" % (h, second["result"]["updates"]))
        # The second play's facts were read after the first play's write.
        facts = task_result(records, 1, FACTS_TASK, h)
        if not check(facts and facts["status"] == "ok", "roll-out: %s: no facts" % h):
            continue
        text = fleet.text_inventory(h)
        check(fact_versions(facts["result"]["ansible_facts"]) == text_versions(text),
              "roll-out: %s: facts %s differ from the text inventory\n%s" % (h, facts["result"]["ansible_facts"], text))
        check("Controller version: v" + NEW_MC in text, "roll-out: %s: not updated:\n%s" % (h, text))


def failure_stops_the_rollout(work, source, zqsim, image):
    fleet = Fleet(work, "fault", zqsim, image)
    # The driver refuses the second host's flash erase, which its installed
    # controller firmware needs (erased flash would take the image without).
    fleet.install_image("zq2", "0000-04-00-mcfw-100.bin")
    fleet.add_fault("zq2", {"op": "ioctl", "target": "0x40084d02", "errno": "EPERM", "times": 0})
    rc, records, output = playbook(work, source, fleet.inventory, [os.path.join(source, "docs", "fleet-rollout.yml")])
    check(rc != 0, "fault: the roll-out succeeded\n%s" % output)
    first = task_result(records, 0, UPDATE_TASK, "zq1")
    check(first and first["result"].get("changed") is True, "fault: zq1 was not updated")
    second = task_result(records, 0, UPDATE_TASK, "zq2")
    if check(second and second["status"] == "failed", "fault: zq2 did not fail"):
        check("eth0: Could not write new controller firmware image" in second["result"]["msg"],
              "fault: zq2 failed with %r" % second["result"]["msg"])
        check(second["result"]["result"]["failed"] is True, "fault: zq2's document does not say it failed")
    check(not [r for r in records if r["host"] == "zq3"], "fault: zq3 was reached")
    check("Controller version: v" + OLD_MC in fleet.text_inventory("zq3"), "fault: zq3 changed")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zqsim", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    if not shutil.which("ansible-playbook"):
        print("ansible-playbook is not installed (scripts/install-deps.sh installs ansible-core)")
        return 1
    work = tempfile.mkdtemp(prefix="zq-fleet-")
    failed = 0
    try:
        image = os.path.join(work, "mc.img")
        subprocess.run([args.zqsim, "--make-image", image, "3", "37", NEW_MC], check=True)
        for scenario in (check_mode_writes_nothing, rollout_then_rerun, failure_stops_the_rollout):
            before = len(failures)
            scenario(work, args.source, args.zqsim, image)
            failed += len(failures) > before
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAILED: " + f)
    print("%d passed, %d failed" % (3 - failed, failed))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
