# Running zqupdate and zqinventory in their JSON mode for the collection's
# modules: the command line (behind an optional prefix, such as
# "zqsim --host DIR" to rehearse on a simulated host), the document they
# print, and the tool's own message when a run fails.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import shlex

COMMAND_PREFIX_SPEC = dict(type="str", default="")


def tool_command(prefix, tool, args):
    """The argument vector: the prefix's words, the tool, its arguments."""
    return shlex.split(prefix or "") + [tool] + list(args)


def run_tool(module, tool, args):
    """Runs the tool; returns (exit status, document or None, standard error,
    argument vector). The document is None when standard output held none,
    as when the tool refused its command line."""
    command = tool_command(module.params["command_prefix"], tool, args)
    rc, out, err = module.run_command(command, environ_update={"LC_ALL": "C"})
    document = None
    if out.strip():
        try:
            document = json.loads(out)
        except ValueError:
            document = None
    return rc, document, err, command


def failure_message(rc, document, err):
    """What the tool said about its failure: its standard error, else the
    document's error message, else the exit status."""
    text = (err or "").strip()
    if text:
        return text
    if document and document.get("error"):
        return document["error"]["message"]
    return "exit status %d" % rc


def run_failed(rc, document):
    return rc != 0 or document is None or document.get("failed", True)


def ports_of(document):
    """Every port of the document, with the adapter it belongs to."""
    for adapter in document.get("adapters", []):
        for port in adapter.get("ports", []):
            yield adapter, port
