# A callback for the collection's tests: every task result of a playbook run,
# one JSON object a line, in the file named by ZQ_RESULTS_FILE, with the
# index of the play it belongs to (several playbooks may run in one go).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "aggregate"
    CALLBACK_NAME = "record_results"
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super(CallbackModule, self).__init__()
        self._path = os.environ["ZQ_RESULTS_FILE"]
        self._plays = {}
        self._play = -1

    # A play of batches (serial) starts once per batch: plays are told apart
    # by their identity, numbered as they first start.
    def v2_playbook_on_play_start(self, play):
        self._play = self._plays.setdefault(play._uuid, len(self._plays))

    def _record(self, result, status):
        record = {
            "play": self._play,
            "task": result._task.get_name(),
            "host": result._host.get_name(),
            "status": status,
            "result": result._result,
        }
        with open(self._path, "a") as f:
            f.write(json.dumps(record, default=str) + "\n")

    def v2_runner_on_ok(self, result):
        self._record(result, "ok")

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._record(result, "failed")

    def v2_runner_on_skipped(self, result):
        self._record(result, "skipped")
