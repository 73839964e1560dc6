# Running zqupdate and zqinventory in their JSON mode for the collection's
# modules: the command line (behind an optional prefix, such as
# "zqsim --host DIR" to rehearse on a simulated host), the document they
# print, and what the modules make of it: whether the run failed and why,
# a run ended by a signal, a host with nothing to manage, and the updates
# an earlier run left unfinished.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import errno
import json
import os
import shlex
import signal

COMMAND_PREFIX_SPEC = dict(type="str", default="")

# The driver check's words, which the tools print (untranslated with
# LC_ALL=C) before anything else when the driver is not loaded; the document
# of such a run names only the error behind it.
DRIVER_NOT_LOADED = "network adapter driver (zqc) is not loaded"
NO_ADAPTERS = "No Veltra adapters found"

# Why a host has nothing for the modules to manage: stable words a playbook
# may branch on.
NOTHING_TO_MANAGE = {
    "no_driver": "the zqc driver is not loaded",
    "no_adapters": "the host has no Veltra adapter",
}


class ToolRun(object):
    """One run of a tool: its exit status, the document it printed (None
    when it printed none, as when it refused its command line or was
    killed), its standard error and its argument vector."""

    def __init__(self, tool, rc, document, err, command):
        self.tool = tool
        self.rc = rc
        self.document = document
        self.err = err or ""
        self.command = command


def tool_command(prefix, tool, args):
    """The argument vector: the prefix's words, the tool, its arguments."""
    return shlex.split(prefix or "") + [tool] + list(args)


def run_tool(module, tool, args):
    command = tool_command(module.params["command_prefix"], tool, args)
    rc, out, err = module.run_command(command, environ_update={"LC_ALL": "C"})
    document = None
    if out.strip():
        try:
            document = json.loads(out)
        except ValueError:
            document = None
    if not isinstance(document, dict):
        document = None
    return ToolRun(tool, rc, document, err, command)


def ended_by_signal(rc):
    """The signal that ended the tool, or None. Run directly, a killed tool
    has a negative status; behind a shell or zqsim (--stop-after), 128 plus
    the signal, which neither tool ever exits with on its own."""
    if rc < 0:
        return -rc
    if 128 < rc < 128 + 65:
        return rc - 128
    return None


def signal_message(run, writes):
    number = ended_by_signal(run.rc)
    try:
        name = signal.Signals(number).name
    except (AttributeError, ValueError):  # Python 2 names none; a number no signal has
        name = "a signal"
    status = ", exit status %d" % run.rc if run.rc > 0 else ""
    text = "%s was ended by %s (signal %d%s) before it finished" % (run.tool, name, number, status)
    if writes:
        text += (". What it wrote is not known: an update it had begun is kept in the update journal on the host"
                 " (/var/lib/zqutils), and the next zq_firmware run on the host finishes it")
    return text + "."


def nothing_to_manage(run):
    """no_driver or no_adapters when the host has nothing to manage, else
    None. A document's own reason comes first; the tool's driver check and
    its fixed message otherwise."""
    document = run.document or {}
    error = document.get("error") or {}
    if error.get("reason") in NOTHING_TO_MANAGE:
        return error["reason"]
    if DRIVER_NOT_LOADED in run.err:
        return "no_driver"
    if error.get("message") == NO_ADAPTERS and not document.get("adapters"):
        return "no_adapters"
    return None


def error_text(error):
    """A document's error as a sentence: its message, what its errno means
    where the message does not say it already, and the errno's name."""
    message = (error.get("message") or "").strip()
    name = error.get("errno")
    if not name:
        return message
    number = getattr(errno, name, None)
    description = os.strerror(number) if isinstance(number, int) else ""
    if description and description not in message:
        message = "%s: %s" % (message.rstrip("."), description) if message else description
    return "%s (%s)" % (message, name)


def run_failed(run):
    """The document says whether the run failed; a run without one, or
    whose exit status says otherwise, failed too."""
    return run.document is None or run.rc != 0 or run.document.get("failed", True) is not False


def failure_message(run):
    """Why the run failed, from its document: each failed port with its
    error (or its failed kind's), and the run's error where it is not one of
    those. Standard error only when there is no document; the exit status
    when there is nothing else."""
    if run.document is None:
        return run.err.strip() or "%s ended with exit status %d and printed no result" % (run.tool, run.rc)
    parts = []
    for _, port in ports_of(run.document):
        failed_kinds = [f for f in port.get("firmware", []) if f.get("outcome") == "failed"]
        errors = [port.get("error")] + [f.get("error") for f in failed_kinds]
        error = next((e for e in errors if e), None)
        if error:
            parts.append("%s: %s" % (port.get("interface"), error_text(error)))
    run_error = run.document.get("error")
    if run_error:
        text = error_text(run_error)
        if not any(text in part for part in parts):
            parts.insert(0, text)
    return "; ".join(parts) or "%s failed (exit status %d)" % (run.tool, run.rc)


def unfinished_of(document):
    return list((document or {}).get("unfinished") or [])


def warn_unfinished(module, unfinished):
    for u in unfinished:
        module.warn("The update of %s (%s) that started at %s did not finish (%s): its firmware may be half"
                    " written. The next zq_firmware run on this host finishes it."
                    % (u.get("interface"), u.get("pci_address"), u.get("started"),
                       ", ".join(u.get("kinds") or []) or "its configuration"))


def ports_of(document):
    """Every port of the document, with the adapter it belongs to."""
    for adapter in (document or {}).get("adapters", []):
        for port in adapter.get("ports", []):
            yield adapter, port
