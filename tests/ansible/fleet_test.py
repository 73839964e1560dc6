#!/usr/bin/python3
"""The fleet roll-out of docs/fleet-rollout.yml, run by the real
ansible-playbook over simulated hosts (each its own zqsim host directory,
reached with ansible_connection=local and the modules' command_prefix),
with the collection installed from its artefact.

A table of scenarios. Each runs rounds of a check run then a real run (both
with --diff) and holds them to the same invariants:

- a check run changes nothing on any host;
- where check mode can know it, the ports and kinds a check run says it
  would write are those the real run then writes or fails on, and a host it
  fails is one the real run fails, with the same message;
- the real run writes what the row expects, fails the hosts it expects with
  the document's message, and reaches no host after a failed one;
- the diff shows every port's versions before and the written ones after;
- the facts read before the write hold the versions the tool compared with,
  and those read after it the versions the text inventory prints;
- the updates a host's journal holds as unfinished appear in its facts, and
  both modules warn of them.

Check mode answers from zqupdate's comparison of the image with each port
until the module's check mode runs the tool's dry run (CHECK_MODE_ARGS in
zq_firmware); until then the rows whose answer needs the dry run (shared
firmware, a failure a preflight foresees) leave the check-mode comparison
out, and say so.

fleet_test.py --zqsim PATH --source DIR --collections DIR [--only TEXT].
Prints each failed check; exits 1 when there is any."""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

UPDATE_TASK = "Bring every adapter port to the image"
FACTS_TASK = "Read the installed firmware"
FACTS_AFTER_TASK = "Read the firmware the host has now"
OLD_MC, NEW_MC, OLDER_MC = "7.6.1.1006", "7.8.0.1000", "7.5.0.1000"

# One port, so no firmware is shared between ports: check mode's comparison
# answers for it exactly even without the tool's dry run.
ONE_PORT_Q520 = {"format": 1, "adapters": [{"bus": "0x4", "device_id": "0x0b03", "subsys_device_id": "0x802c",
                                            "ports": [{"name": "eth0", "mac": "02-5A-51-00-00-40"}]}]}
# The driver refuses every NVRAM write to eth0's controller.
WRITE_REFUSED = {"op": "mcdi", "target": "eth0:0x3a", "errno": "EPERM", "times": 0}


class Host(object):
    """A host of a scenario: made from a template or as ONE_PORT_Q520, the
    image it is given, and what goes wrong on it."""

    def __init__(self, template=None, image="new", force=False, fault=None, stopped=False):
        self.template, self.image, self.force, self.fault, self.stopped = template, image, force, fault, stopped


class Expect(object):
    """What a round's real run does on a host: the (interface, kind) pairs it
    writes or fails on; a failure message (a part of it); whether a preflight
    could foresee that failure; the unfinished kinds its facts show before,
    and those it leaves (None: not checked); why it has nothing to manage;
    whether the run reaches it at all."""

    def __init__(self, writes=(), fails=None, foreseen=False, unfinished=(), leaves=(), reason=None, reached=True,
                 would=None):
        self.writes, self.fails, self.foreseen = set(writes), fails, foreseen
        self.unfinished, self.reason, self.reached = list(unfinished), reason, reached
        self.leaves = None if leaves is None else list(leaves)
        # What check mode says a run would write: what the run writes, but
        # for a run stopped before it could say.
        self.would = self.writes if would is None else set(would)


ETH0_MC = [("eth0", "mc")]
ROWS = [
    # name, hosts, rounds (one Expect per host), whether check mode needs the dry run
    ("a second run changes nothing", [Host()],
     [[Expect(ETH0_MC)], [Expect()]], False),
    # The real run's document says the second port's controller firmware,
    # which the first port's write recorded on it too, was installed before
    # and is unchanged; the dry run's plan decides it as shared.
    ("a shared-firmware adapter", [Host("demo")],
     [[Expect(ETH0_MC)]], True),
    # The refused image leaves a journal entry, which a preflight will not.
    ("an image too large on one host", [Host(), Host(image="big"), Host()],
     [[Expect(ETH0_MC), Expect(ETH0_MC, fails="eth0: Could not write new image: No space left on device (ENOSPC)",
                               foreseen=True, leaves=None), Expect(reached=False)]], True),
    ("an interrupted update on one host", [Host(stopped=True)],
     [[Expect(would=ETH0_MC, leaves=None, fails="zqupdate was ended by SIGKILL (signal 9, exit status 137) before "
                                                "it finished. What it wrote is not known")],
      [Expect(ETH0_MC, unfinished=["mc"])]], False),
    ("hosts without the driver or adapters", [Host("no-driver"), Host("empty"), Host()],
     [[Expect(reason="no_driver"), Expect(reason="no_adapters"), Expect(ETH0_MC)]], False),
    # Every run with force writes again; without it, an older image is left.
    ("a downgrade with force", [Host(image="old", force=True), Host(image="old")],
     [[Expect(ETH0_MC), Expect()], [Expect(ETH0_MC), Expect()]], False),
    ("a failure on host 2 of 4 stops the roll-out", [Host(), Host(fault=WRITE_REFUSED), Host(), Host()],
     [[Expect(ETH0_MC), Expect(ETH0_MC, fails="eth0: Update failure: Could not write new image. Newer zqc driver "
                                              "required: Operation not permitted (EPERM)", leaves=["mc"]),
       Expect(reached=False), Expect(reached=False)]], False),
]


def digest(path):
    """Every file under path, names and bytes."""
    h = hashlib.sha256()
    for top, dirs, files in sorted(os.walk(path)):
        dirs.sort()
        for name in sorted(files):
            full = os.path.join(top, name)
            with open(full, "rb") as f:
                h.update(os.path.relpath(full, path).encode() + b"\0" + f.read())
    return h.hexdigest()


class Scenario(object):
    def __init__(self, args, images, work, name, hosts):
        self.args, self.images, self.work, self.hosts = args, images, work, hosts
        self.failures = []
        self.names = ["zq%d" % (i + 1) for i in range(len(hosts))]
        self.dirs = dict((n, os.path.join(work, n)) for n in self.names)
        self.stop_after = {}
        for n, host in zip(self.names, hosts):
            if host.template:
                subprocess.run([args.zqsim, "--host", self.dirs[n], "--template", host.template, "--show"],
                               check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            else:
                os.makedirs(self.dirs[n])
                model = dict(ONE_PORT_Q520, faults=[host.fault] if host.fault else [])
                with open(os.path.join(self.dirs[n], "host.json"), "w") as f:
                    json.dump(model, f)
            if host.stopped:
                self.stop_after[n] = self.mid_update_stop(n, host)

    def check(self, condition, what):
        if not condition:
            self.failures.append(what)
        return condition

    def zqsim(self, host, *tool_args, **kw):
        return subprocess.run([self.args.zqsim, "--host", self.dirs[host]] + list(tool_args), capture_output=True,
                              text=True, **kw)

    def calls(self, name, tool_args):
        """How many host calls the tool makes on a copy of the host."""
        trial, stats = os.path.join(self.work, "trial"), os.path.join(self.work, "stats")
        shutil.rmtree(trial, ignore_errors=True)
        shutil.copytree(self.dirs[name], trial)
        subprocess.run([self.args.zqsim, "--host", trial, "--stats", stats] + tool_args, capture_output=True)
        with open(stats) as f:
            return int(re.search(r"^calls (\d+)$", f.read(), re.M).group(1))

    def mid_update_stop(self, name, host):
        """A host call to stop the first update after, with the update
        half done (the journal holds it), found on copies of the host. The
        facts read before it run behind the same stop, so it lies beyond
        the inventory's calls."""
        trial = os.path.join(self.work, "trial")
        write = ["zqupdate", "--json", "--write", "--silent", "--image", self.images[host.image]]
        inventory_calls = self.calls(name, ["zqinventory", "--json"])
        calls = self.calls(name, write)
        for eighth in (4, 5, 3, 6, 2, 7):
            n = calls * eighth // 8
            if n <= inventory_calls:
                continue
            shutil.rmtree(trial)
            shutil.copytree(self.dirs[name], trial)
            stopped = subprocess.run([self.args.zqsim, "--host", trial, "--stop-after", str(n)] + write,
                                     capture_output=True)
            inventory = subprocess.run([self.args.zqsim, "--host", trial, "zqinventory", "--json"],
                                       capture_output=True, text=True)
            if stopped.returncode == 137 and json.loads(inventory.stdout)["unfinished"]:
                shutil.rmtree(trial)
                return n
        raise RuntimeError("no stop leaves the update half done")

    def inventory(self, round_index, check_mode):
        """The fleet of a round's check or real run: a host to be stopped
        is stopped in the first real run."""
        path = os.path.join(self.work, "fleet-%d-%s.ini" % (round_index, "check" if check_mode else "real"))
        with open(path, "w") as f:
            f.write("[zq_fleet]\n")
            for n, host in zip(self.names, self.hosts):
                prefix = "%s --host %s" % (self.args.zqsim, self.dirs[n])
                if round_index == 0 and not check_mode and n in self.stop_after:
                    prefix = "%s --host %s --stop-after %d" % (self.args.zqsim, self.dirs[n], self.stop_after[n])
                f.write('%s zq_command_prefix="%s" zq_image=%s zq_force=%s\n'
                        % (n, prefix, self.images[host.image], host.force))
            f.write("\n[zq_fleet:vars]\nansible_connection=local\nansible_python_interpreter=/usr/bin/python3\n"
                    "zq_copy_image=false\nzq_become=false\n")
        return path

    def playbook(self, inventory, check_mode):
        results = os.path.join(self.work, "results.jsonl")
        if os.path.exists(results):
            os.remove(results)
        config = os.path.join(self.work, "ansible.cfg")  # none from the user's home or the current directory
        open(config, "w").close()
        env = dict(os.environ)
        env.update({
            "ANSIBLE_CONFIG": config,
            "ANSIBLE_HOME": os.path.join(self.work, "ansible-home"),
            "ANSIBLE_LOCAL_TEMP": os.path.join(self.work, "ansible-tmp"),
            "ANSIBLE_REMOTE_TEMP": os.path.join(self.work, "ansible-tmp"),
            "ANSIBLE_COLLECTIONS_PATH": self.args.collections,
            "ANSIBLE_CALLBACK_PLUGINS": os.path.join(self.args.source, "tests", "ansible", "callback_plugins"),
            "ANSIBLE_CALLBACKS_ENABLED": "record_results",
            "ANSIBLE_NOCOLOR": "1",
            "ANSIBLE_RETRY_FILES_ENABLED": "0",
            "ANSIBLE_DEPRECATION_WARNINGS": "0",
            "ZQ_RESULTS_FILE": results,
        })
        command = ["ansible-playbook", "-i", inventory, os.path.join(self.args.source, "docs", "fleet-rollout.yml"),
                   "--diff"] + (["--check"] if check_mode else [])
        run = subprocess.run(command, cwd=self.work, env=env, capture_output=True, text=True)
        records = []
        if os.path.exists(results):
            with open(results) as f:
                records = [json.loads(line) for line in f]
        return run.returncode, records, run.stdout + run.stderr


def task_result(records, task, host):
    return next((r for r in records if r["task"] == task and r["host"] == host), None)


def planned(result):
    """The (interface, kind) pairs a zq_firmware result writes, would write
    or failed on."""
    pairs = set((u["interface"], u["kind"]) for u in result.get("updates", []))
    for adapter in (result.get("result") or {}).get("adapters", []):
        for port in adapter["ports"]:
            failed = [f["kind"] for f in port.get("firmware", []) if f.get("outcome") == "failed"]
            pairs |= set((port["interface"], kind) for kind in failed)
    return pairs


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
    return dict((name, versions_as_text(port["firmware"])) for name, port in facts["zqutils"]["ports"].items())


def check_round(s, row, r, expects, check_mode_exact):
    label = "%s, round %d" % (row, r + 1)
    before = dict((n, digest(s.dirs[n])) for n in s.names)

    rc, check_records, output = s.playbook(s.inventory(r, True), check_mode=True)
    for n in s.names:
        s.check(digest(s.dirs[n]) == before[n], "%s: the check run changed %s" % (label, n))
    rc, records, output = s.playbook(s.inventory(r, False), check_mode=False)
    failing = [n for n, e in zip(s.names, expects) if e.fails]
    s.check((rc != 0) == bool(failing), "%s: ansible-playbook exit status %d\n%s" % (label, rc, output))

    for n, e in zip(s.names, expects):
        where = "%s: %s" % (label, n)
        real = task_result(records, UPDATE_TASK, n)
        if not e.reached:
            s.check(not [x for x in records if x["host"] == n], "%s: reached after a failed host" % where)
            s.check(digest(s.dirs[n]) == before[n], "%s: changed after a failed host" % where)
            continue
        if not s.check(real is not None, "%s: no update result" % where):
            continue
        res = real["result"]
        s.check(planned(res) == e.writes, "%s: the real run wrote or failed on %s, not %s"
                % (where, sorted(planned(res)), sorted(e.writes)))
        if e.fails:
            s.check(real["status"] == "failed" and e.fails in res.get("msg", ""),
                    "%s: %s, %r; expected it to fail with %r" % (where, real["status"], res.get("msg"), e.fails))
        else:
            s.check(real["status"] == "ok", "%s: %s: %r" % (where, real["status"], res.get("msg")))
        s.check(res.get("reason") == e.reason, "%s: reason %r, not %r" % (where, res.get("reason"), e.reason))

        text = text_versions(s.zqsim(n, "zqinventory").stdout)
        check = task_result(check_records, UPDATE_TASK, n)
        if s.check(check is not None, "%s: no check-mode result" % where):
            cres = check["result"]
            s.check(cres.get("reason") == e.reason, "%s: check mode's reason %r" % (where, cres.get("reason")))
            check_warnings(s, where + " (check mode)", cres)
            if check_mode_exact:
                would = planned(cres)
                s.check(would == e.would,
                        "%s: check mode would write %s, not %s" % (where, sorted(would), sorted(e.would)))
                s.check((check["status"] == "failed") == (e.foreseen and bool(e.fails)),
                        "%s: check mode %s, the real run %s" % (where, check["status"], real["status"]))
                if e.foreseen and e.fails:
                    s.check(cres.get("msg") == res.get("msg"),
                            "%s: check mode says %r, the real run %r" % (where, cres.get("msg"), res.get("msg")))
                elif not e.fails:
                    check_diff_after(s, where + " (check mode)", cres, text)
        check_warnings(s, where, res)
        if e.leaves is not None:
            left = sorted(k for u in res.get("unfinished", []) for k in u["kinds"])
            s.check(left == sorted(e.leaves), "%s: the run left unfinished %s, not %s" % (where, left, e.leaves))
        check_facts(s, where, records, n, e, res, text, check_mode_exact)


def check_warnings(s, where, res):
    """A module warns once for each update its result lists as unfinished."""
    warned = [w for w in res.get("warnings", []) if "did not finish" in w]
    unfinished = res.get("unfinished") or (res.get("ansible_facts") or {}).get("zqutils", {}).get("unfinished", [])
    s.check(len(warned) == len(unfinished), "%s: warned %s for unfinished %s" % (where, warned, unfinished))


def versions_as_text(versions):
    return dict((LABELS[k], "v" + v if v else "unknown") for k, v in versions.items() if k in LABELS)


def check_diff_after(s, where, res, text):
    """The diff's versions after are those the host has after the real run."""
    for name, kinds in (res.get("diff") or {}).get("after", {}).items():
        shown = versions_as_text(kinds)
        has = dict((label, v) for label, v in text.get(name, {}).items() if label in shown)
        s.check(shown == has, "%s: %s: the diff says after %s, the host has %s" % (where, name, shown, has))


def check_facts(s, where, records, n, e, res, text, exact):
    facts = task_result(records, FACTS_TASK, n)
    if not s.check(facts and facts["status"] == "ok", "%s: no facts before the update" % where):
        return
    zq = facts["result"]["ansible_facts"]["zqutils"]
    s.check(zq["reason"] == e.reason, "%s: facts' reason %r, not %r" % (where, zq["reason"], e.reason))
    s.check(sorted(k for u in zq["unfinished"] for k in u["kinds"]) == sorted(e.unfinished),
            "%s: facts' unfinished %s, not %s" % (where, zq["unfinished"], e.unfinished))
    check_warnings(s, where + " (facts)", facts["result"])
    if not res.get("result"):
        return
    # The diff's versions before are the facts read before the run; after,
    # what the host then has.
    diff = res.get("diff") or {}
    if exact:
        for name, kinds in diff.get("before", {}).items():
            fact = zq["ports"].get(name, {}).get("firmware", {})
            s.check(all(fact.get(k) == v for k, v in kinds.items() if k in LABELS),
                    "%s: %s: the diff says before %s, the facts %s" % (where, name, kinds, fact))
    check_diff_after(s, where, res, text)
    if res.get("changed") and not e.fails:
        after = task_result(records, FACTS_AFTER_TASK, n)
        if s.check(after and after["status"] == "ok", "%s: no facts after the update" % where):
            zq_after = after["result"]["ansible_facts"]["zqutils"]
            s.check(fact_versions(after["result"]["ansible_facts"]) == text,
                    "%s: facts after %s differ from the text inventory %s" % (where, zq_after["ports"], text))
            s.check(zq_after["unfinished"] == [],
                    "%s: unfinished after the update: %s" % (where, zq_after["unfinished"]))


def run_row(args, images, top, index, row):
    name, hosts, rounds, needs_dry_run = row
    work = os.path.join(top, "row%d" % index)
    os.makedirs(work)
    s = Scenario(args, images, work, name, hosts)
    exact = not needs_dry_run or args.dry_run
    for r, expects in enumerate(rounds):
        check_round(s, name, r, expects, exact)
    return name, s.failures, exact


def dry_run_in_check_mode(collections):
    """Whether the installed zq_firmware runs the tool's dry run in check
    mode."""
    path = os.path.join(collections, "ansible_collections", "veltra", "zqutils", "plugins", "modules", "zq_firmware.py")
    with open(path) as f:
        return bool(re.search(r'^CHECK_MODE_ARGS = \[.*"--dry-run"', f.read(), re.M))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zqsim", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--collections", required=True)
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--only", default="", help="run the rows whose name holds this text")
    args = parser.parse_args()
    args.zqsim = os.path.abspath(args.zqsim)
    args.dry_run = dry_run_in_check_mode(args.collections)
    if not shutil.which("ansible-playbook"):
        print("ansible-playbook is not installed (scripts/install-deps.sh installs ansible-core)")
        return 1
    top = tempfile.mkdtemp(prefix="zq-fleet-")
    failed = 0
    try:
        images = {}
        for key, version, size in (("new", NEW_MC, []), ("old", OLDER_MC, []), ("big", NEW_MC, ["600000"])):
            images[key] = os.path.join(top, "mc-%s.img" % key)
            subprocess.run([args.zqsim, "--make-image", images[key], "3", "37", version] + size, check=True)
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            rows = [(i, row) for i, row in enumerate(ROWS) if args.only in row[0]]
            done = list(pool.map(lambda ir: run_row(args, images, top, *ir), rows))
    finally:
        shutil.rmtree(top, ignore_errors=True)
    for name, failures, exact in done:
        failed += bool(failures)
        note = "" if exact else " (check mode compared only where it can know without the tool's dry run)"
        print("%s: %s%s" % ("FAILED" if failures else "passed", name, note))
        for f in failures:
            print("  " + f.replace("\n", "\n  "))
    print("%d passed, %d failed" % (len(done) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
