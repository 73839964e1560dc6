#!/usr/bin/python3
"""The JSON contract on fixture documents:

- the documents in valid/ pass the schema as published; the one with members
  and values added later passes it too, but not the check the tools' own
  documents meet, which declares everything;
- every document in contradictions/ is well formed (the schema's shapes
  accept it once its rules are taken out) and yet refused: by the published
  schema itself, or, for the few rules no schema states, by the validator's
  rules.

contract_test.py SCHEMA. Prints each failed check; exits 1 when there is any."""
import json
import os
import sys

import validate_json as v

HERE = os.path.dirname(os.path.abspath(__file__))
# Broken only in what the validator's rules check beside the schema.
BEYOND_THE_SCHEMA = {"zqinventory_ports_out_of_pci_address_order.json",
                     "zqinventory_pci_function_not_its_address.json"}
ADDED_LATER = "added_members_and_values.json"


def fixtures(folder):
    path = os.path.join(HERE, folder)
    for name in sorted(os.listdir(path)):
        with open(os.path.join(path, name), encoding="utf-8") as f:
            yield name, f.read()


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    published, own, shapes = (v.validator(schema, mode) for mode in (v.PUBLISHED, v.OWN, v.SHAPES))
    failures, failed_fixtures, checked = [], set(), 0
    fixture = None

    def check(condition, what):
        if not condition:
            failures.append(what)
            failed_fixtures.add(fixture)

    for name, text in fixtures("valid"):
        checked, fixture = checked + 1, "valid/" + name
        check(v.problems(published, text, with_rules=False) == "",
              "valid/%s: refused by the published schema:\n%s" % (name, v.problems(published, text)))
        by_own = v.problems(own, text)
        if name == ADDED_LATER:
            check(by_own != "", "valid/%s: members added later pass the tools' own check" % name)
        else:
            check(by_own == "", "valid/%s: refused:\n%s" % (name, by_own))

    for name, text in fixtures("contradictions"):
        checked, fixture = checked + 1, "contradictions/" + name
        malformed = v.problems(shapes, text, with_rules=False)
        check(malformed == "", "contradictions/%s: not well formed, so it shows no rule:\n%s" % (name, malformed))
        check(v.problems(published, text) != "", "contradictions/%s: accepted" % name)
        if name not in BEYOND_THE_SCHEMA:
            check(v.problems(published, text, with_rules=False) != "",
                  "contradictions/%s: the published schema accepts it" % name)

    # A kind added to the enumeration is a kind the once-per-port rule must
    # name too, or a port could list it twice unnoticed.
    checked, fixture = checked + 1, "rule_kind_once"
    kinds = set(schema["$defs"]["kind"]["anyOf"][0]["enum"])
    once = {rule["contains"]["properties"]["kind"]["const"] for rule in schema["$defs"]["rule_kind_once"]["allOf"]}
    check(kinds == once, "rule_kind_once names %s, the kinds are %s" % (sorted(once), sorted(kinds)))

    for f in failures:
        print("FAILED: " + f)
    print("%d passed, %d failed" % (checked - len(failed_fixtures), len(failed_fixtures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
