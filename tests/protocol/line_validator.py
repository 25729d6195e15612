#!/usr/bin/env python3
"""Checks lines that kivo-native wrote on standard output against protocol/kivo-native.schema.json.

Runs as one long-lived child of a test process. Each request on standard input is one line,
the command word that produced the line, a tab and the line itself (without its line feed); the
answer is one line, "ok", or what is wrong. Beyond the schema, it checks what a schema cannot
say: UTF-8, compact form, members in the order the schema lists them, no duplicate members, and
no NaN or Infinity (which Python's json module would accept).

    line_validator.py SCHEMA
"""

import json
import re
import sys

from jsonschema import Draft202012Validator
from jsonschema.exceptions import best_match

DEFINITION_OF_COMMAND = {
    "health": "HealthReply",
    "permissions": "PermissionsReply",
    "ax-capture": "AxCaptureReply",
    "ax-replace": "AxReplaceReply",
    "foreground-display": "ForegroundDisplayReply",
    "watch-shortcut": "WatcherEvent",
}
STRING_LITERAL = re.compile(r'"(?:[^"\\]|\\.)*"')
BLANK = re.compile(r"\s")
MEMBER_ORDER = re.compile(r"Members in this order: ([A-Za-z]+(?:, [A-Za-z]+)*)")
LONGEST_ANSWER = 2000


class Mismatch(Exception):
    pass


def member_orders(schema):
    """The member lists of every object the schema defines, in the order it lists them."""
    return [list(d["properties"]) for d in schema["$defs"].values() if "properties" in d]


def check_descriptions(schema):
    """Each object's description states the order that its properties list."""
    for name, definition in schema["$defs"].items():
        if "properties" not in definition:
            continue
        stated = MEMBER_ORDER.search(definition.get("description", ""))
        listed = list(definition["properties"])
        if not stated or stated.group(1).split(", ") != listed:
            raise SystemExit(f"schema: the description of {name} does not state its member order")


def reject_constant(name):
    raise Mismatch(f"{name} is not JSON")


def recorded_object(pairs, members):
    keys = [key for key, _ in pairs]
    if len(set(keys)) != len(keys):
        raise Mismatch(f"duplicate member in {keys}")
    members.append(keys)
    return dict(pairs)


def check_order(keys, orders):
    for order in orders:
        if set(keys) <= set(order) and keys == [k for k in order if k in keys]:
            return
    raise Mismatch(f"members {keys} are not in the order the schema lists")


def explained(error):
    """The error, with the reason of each alternative when no alternative matched."""
    where = "/".join(str(part) for part in error.absolute_path)
    text = f"does not match the schema at '{where}': {error.message}"
    if error.context:
        text += " (" + "; ".join(sorted({e.message for e in error.context})) + ")"
    return text


def check(validators, root, orders, request):
    command, separator, raw = request.partition(b"\t")
    if not separator:
        raise Mismatch("request without a tab")
    try:
        line = raw.decode("utf-8")
    except UnicodeDecodeError as error:
        raise Mismatch(f"not UTF-8: {error}")
    if line.startswith("\ufeff"):
        raise Mismatch("starts with a byte order mark")
    if BLANK.search(STRING_LITERAL.sub("", line)):
        raise Mismatch("not compact: white space outside a string")
    members = []
    try:
        value = json.loads(
            line,
            object_pairs_hook=lambda pairs: recorded_object(pairs, members),
            parse_constant=reject_constant,
        )
    except json.JSONDecodeError as error:
        raise Mismatch(f"not JSON: {error}")
    validator = validators.get(command.decode("utf-8", "replace"), root)
    error = best_match(validator.iter_errors(value))
    if error is not None:
        raise Mismatch(explained(error))
    for keys in members:
        check_order(keys, orders)


def main():
    with open(sys.argv[1], encoding="utf-8") as file:
        schema = json.load(file)
    Draft202012Validator.check_schema(schema)
    check_descriptions(schema)
    root = Draft202012Validator(schema)
    validators = {
        command: Draft202012Validator({"$defs": schema["$defs"], "$ref": f"#/$defs/{definition}"})
        for command, definition in DEFINITION_OF_COMMAND.items()
    }
    orders = member_orders(schema)
    out = sys.stdout.buffer
    out.write(b"ready\n")
    out.flush()
    for request in sys.stdin.buffer:
        try:
            check(validators, root, orders, request.rstrip(b"\n"))
            answer = "ok"
        except Mismatch as mismatch:
            answer = " ".join(str(mismatch).split())[:LONGEST_ANSWER] or "mismatch"
        out.write(answer.encode("utf-8") + b"\n")
        out.flush()


if __name__ == "__main__":
    main()
