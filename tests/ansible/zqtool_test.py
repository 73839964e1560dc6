#!/usr/bin/python3
"""What the collection's modules make of a tool's run where the fleet test's
simulated hosts cannot show it: a tool killed on a real host (a negative
status, where zqsim's stop gives 137), and the words of an error.

zqtool_test.py COLLECTIONS_DIR (the directory holding ansible_collections/).
Prints each failed case; exits 1 when there is any."""
import sys

sys.path.insert(0, sys.argv[1])
from ansible_collections.veltra.zqutils.plugins.module_utils import zqtool  # noqa: E402


def main():
    failures, cases = [], 0

    def case(got, want, what):
        if got != want:
            failures.append("%s: %r, not %r" % (what, got, want))

    # Exit status: the signal, or None for the tools' own statuses.
    for rc, signal in ((-9, 9), (-15, 15), (137, 9), (143, 15), (0, None), (1, None), (2, None), (127, None)):
        cases += 1
        case(zqtool.ended_by_signal(rc), signal, "ended_by_signal(%d)" % rc)
    for rc, writes, want in (
            (-9, True, "zqupdate was ended by SIGKILL (signal 9) before it finished. What it wrote is not known: an "
                       "update it had begun is kept in the update journal on the host (/var/lib/zqutils), and the "
                       "next zq_firmware run on the host finishes it."),
            (143, False, "zqupdate was ended by SIGTERM (signal 15, exit status 143) before it finished.")):
        cases += 1
        case(zqtool.signal_message(zqtool.ToolRun("zqupdate", rc, None, "", []), writes), want, "signal %d" % rc)
    for error, want in (
            ({"errno": "ENOSPC", "message": "Could not write new image."},
             "Could not write new image: No space left on device (ENOSPC)"),
            ({"errno": "ENOENT", "message": "Fatal error: No such file or directory"},
             "Fatal error: No such file or directory (ENOENT)"),
            ({"errno": None, "message": "No Veltra adapters found"}, "No Veltra adapters found"),
            ({"errno": "EZQUNKNOWN", "message": "Odd."}, "Odd. (EZQUNKNOWN)")):
        cases += 1
        case(zqtool.error_text(error), want, "error_text(%s)" % error)

    for f in failures:
        print("FAILED: " + f)
    print("%d passed, %d failed" % (cases - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
