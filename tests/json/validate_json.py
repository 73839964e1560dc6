#!/usr/bin/python3
"""Checks that a text is exactly one JSON document that the tools' schema
accepts and that keeps the contract's rules, printing each violation with
where it lies.

  validate_json.py SCHEMA < DOCUMENT      exits 1 when there is any
  validate_json.py --serve SCHEMA         for test programs: reads documents
      from standard input, each as its length in bytes on a line and then
      the bytes, and answers each the same way with the violations found
      (an empty answer: the document is valid), until standard input ends
  validate_json.py --published SCHEMA < DOCUMENT
      as a consumer of version 1 would: members and values added later pass

The tools' own documents are held to more than a consumer: every member and
every enumerated value they write must be declared in the schema (its
later_member and later_value become false), and the rules no schema can
state (rules() below) must hold."""
import copy
import json
import sys

import jsonschema

PUBLISHED, OWN, SHAPES = "published", "own", "shapes"


def schema_for(schema, mode):
    """The schema as published; as the tools' own documents must meet it
    (nothing undeclared); or its shapes alone, without the rules between
    members (the contract test uses that to show that each contradiction
    fixture is well formed and broken only by the rule it names)."""
    if mode == PUBLISHED:
        return schema
    schema = copy.deepcopy(schema)
    defs = schema["$defs"]
    defs["later_value"] = False
    close_objects(schema, defs)
    if mode == SHAPES:
        for name in defs:
            if name.startswith("rule_"):
                defs[name] = True
    return schema


def close_objects(node, defs):
    """Every object open to later members accepts only the members it
    declares, itself or through the member lists it takes in (allOf). The
    same as making later_member false, at half the cost: the validator works
    out which members an unevaluatedProperties has seen by evaluating the
    object again."""
    if isinstance(node, list):
        for item in node:
            close_objects(item, defs)
        return
    if not isinstance(node, dict):
        return
    if node.get("unevaluatedProperties") == {"$ref": "#/$defs/later_member"}:
        names = set(node.get("properties", {}))
        for part in node.get("allOf", []):
            ref = part.get("$ref", "")
            if ref.startswith("#/$defs/"):
                names |= set(defs[ref[len("#/$defs/"):]].get("properties", {}))
        del node["unevaluatedProperties"]
        node["propertyNames"] = {"enum": sorted(names)}
    for value in node.values():
        close_objects(value, defs)


def validator(schema, mode=OWN):
    return jsonschema.Draft202012Validator(schema_for(schema, mode))


def ports(document):
    for adapter in document.get("adapters", []):
        for port in adapter.get("ports", []):
            yield adapter, port


def rules(document):
    """The contract's rules that the schema cannot state: (where, what)."""
    found = []
    addresses = [a.get("pci_address", "") for a in document.get("adapters", [])]
    if addresses != sorted(addresses):
        found.append(("adapters", "not in PCI address order: %s" % addresses))
    for i, adapter in enumerate(document.get("adapters", [])):
        port_addresses = [p.get("pci_address", "") for p in adapter.get("ports", [])]
        if port_addresses != sorted(port_addresses):
            found.append(("adapters/%d/ports" % i, "not in PCI address order: %s" % port_addresses))
        for j, port in enumerate(adapter.get("ports", [])):
            function, address = port.get("pci_function"), port.get("pci_address", "")
            if function is not None and address[-2:] != ".%d" % function:
                found.append(("adapters/%d/ports/%d/pci_function" % (i, j),
                              "%s is not the function of %s" % (function, address)))
    return found


def problems(checker, text, with_rules=True):
    try:
        document = json.loads(text.decode("utf-8") if isinstance(text, bytes) else text)
    except (UnicodeDecodeError, ValueError) as e:
        return "not one JSON document: %s\n" % e
    found = [("/".join(str(p) for p in e.absolute_path) or "(document)", e.message)
             for e in checker.iter_errors(document)]
    if with_rules and isinstance(document, dict):
        found += rules(document)
    return "".join("%s: %s\n" % f for f in sorted(found))


def serve(checker):
    source, sink = sys.stdin.buffer, sys.stdout.buffer
    while True:
        line = source.readline()
        if not line:
            return 0
        text = source.read(int(line))
        answer = problems(checker, text).encode("utf-8")
        sink.write(b"%d\n" % len(answer) + answer)
        sink.flush()


def main():
    args = sys.argv[1:]
    serving = "--serve" in args
    published = "--published" in args
    with open(args[-1], encoding="utf-8") as f:
        checker = validator(json.load(f), PUBLISHED if published else OWN)
    if serving:
        return serve(checker)
    answer = problems(checker, sys.stdin.buffer.read(), with_rules=not published)
    sys.stdout.write(answer)
    return 1 if answer else 0


if __name__ == "__main__":
    sys.exit(main())
