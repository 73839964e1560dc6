#!/usr/bin/python3
"""Checks that a text is exactly one JSON document that the tools' schema
accepts, printing each violation with where it lies.

  validate_json.py SCHEMA < DOCUMENT      exits 1 when there is any
  validate_json.py --serve SCHEMA         for test programs: reads documents
      from standard input, each as its length in bytes on a line and then
      the bytes, and answers each the same way with the violations found
      (an empty answer: the document is valid), until standard input ends"""
import json
import sys

import jsonschema


def problems(validator, text):
    try:
        document = json.loads(text.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        return "not one JSON document: %s\n" % e
    found = sorted(validator.iter_errors(document), key=lambda e: list(e.absolute_path))
    return "".join("%s: %s\n" % ("/".join(str(p) for p in e.absolute_path) or "(document)", e.message)
                   for e in found)


def serve(validator):
    source, sink = sys.stdin.buffer, sys.stdout.buffer
    while True:
        line = source.readline()
        if not line:
            return 0
        text = source.read(int(line))
        answer = problems(validator, text).encode("utf-8")
        sink.write(b"%d\n" % len(answer) + answer)
        sink.flush()


def main():
    args = sys.argv[1:]
    serving = args[:1] == ["--serve"]
    with open(args[-1], encoding="utf-8") as f:
        validator = jsonschema.Draft202012Validator(json.load(f))
    if serving:
        return serve(validator)
    answer = problems(validator, sys.stdin.buffer.read())
    sys.stdout.write(answer)
    return 1 if answer else 0


if __name__ == "__main__":
    sys.exit(main())
