#!/usr/bin/env python3
"""Checks lines that kivo-native wrote on standard output against protocol/kivo-native.schema.json.

Each request is one line: the command word that produced the line, a tab and the line itself
(without its line feed); the answer is one line, "ok", or what is wrong. Each command's lines are
checked against the one definition that the schema's map of commands ($defs/commands/$defs)
gives for its word; a command that the map does not name writes no line, so any line from it is refused. The validator first
says "ready". Beyond the schema, it checks what a schema cannot say: UTF-8, compact form,
members in the order the schema lists them, no duplicate members, and no NaN or Infinity (which
Python's json module would accept).

    line_validator.py SCHEMA                 answers requests on standard input
    line_validator.py SCHEMA --serve SOCKET  serves any number of test processes on a Unix
                                             socket, in the background, until --stop
    line_validator.py SCHEMA --stop SOCKET   stops that server
"""

import json
import os
import re
import socket
import socketserver
import sys
import threading
import time

from jsonschema import Draft202012Validator
from jsonschema.exceptions import best_match

# The definition that maps each command word to the definition of its lines.
COMMANDS = "commands"
COMMAND_MAP = "$defs/commands/$defs"
# A run of plain characters at a time: a character at a time is slow on a capture's megabytes.
STRING_LITERAL = re.compile(r'"[^"\\]*(?:\\.[^"\\]*)*"')
BLANK = re.compile(r"\s")
MEMBER_ORDER = re.compile(r"Members in this order: ([A-Za-z]+(?:, [A-Za-z]+)*)")
LONGEST_ANSWER = 2000
# A server whose ctest run was killed before its cleanup ends by itself after this long unused.
IDLE_SECONDS = 600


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


def definitions_of_commands(schema):
    """Command word to the name of the one definition of its lines, from the schema's map of
    commands; the root must list exactly those definitions."""
    definitions = {}
    for command, entry in schema["$defs"].get(COMMANDS, {}).get("$defs", {}).items():
        name = entry.get("$ref", "").removeprefix("#/$defs/")
        if list(entry) != ["$ref"] or name not in schema["$defs"] or name == COMMANDS:
            raise SystemExit(f"schema: `{command}` in {COMMAND_MAP} is not a $ref to a definition")
        definitions[command] = name
    listed = {alternative.get("$ref", "").removeprefix("#/$defs/") for alternative in schema["anyOf"]}
    if listed != set(definitions.values()):
        raise SystemExit(
            f"schema: the root lists {sorted(listed)}, but the definitions that {COMMAND_MAP} "
            f"names are {sorted(set(definitions.values()))}"
        )
    return definitions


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


class LineValidator:
    def __init__(self, schema_path):
        with open(schema_path, encoding="utf-8") as file:
            schema = json.load(file)
        Draft202012Validator.check_schema(schema)
        check_descriptions(schema)
        self.validators = {
            command: Draft202012Validator({"$defs": schema["$defs"], "$ref": f"#/$defs/{name}"})
            for command, name in definitions_of_commands(schema).items()
        }
        self.orders = member_orders(schema)
        # The reference resolver of older jsonschema releases keeps state while it validates.
        self.lock = threading.Lock()

    def answer(self, request):
        """The answer line to one request line."""
        try:
            with self.lock:
                self.check(request.rstrip(b"\n"))
            answer = "ok"
        except Mismatch as mismatch:
            answer = " ".join(str(mismatch).split())[:LONGEST_ANSWER] or "mismatch"
        return answer.encode("utf-8") + b"\n"

    def check(self, request):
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
        word = command.decode("utf-8", "replace")
        validator = self.validators.get(word)
        if validator is None:
            # Held to the union of every shape, a line would pass with any other command's reply.
            raise Mismatch(f"the schema names no lines of `{word}` ({COMMAND_MAP})")
        error = best_match(validator.iter_errors(value))
        if error is not None:
            raise Mismatch(explained(error))
        for keys in members:
            check_order(keys, self.orders)


def answer_stream(validator, requests, answers):
    answers.write(b"ready\n")
    answers.flush()
    for request in requests:
        if request == b"quit\n":
            return True
        answers.write(validator.answer(request))
        answers.flush()
    return False


def serve(validator, path):
    """Listens on `path`, then goes on in a child in the background; the caller returns at once."""
    stop(path)  # a server left behind by an earlier run may know an older schema
    activity = {"last": time.monotonic(), "open": 0}
    activity_lock = threading.Lock()

    class Handler(socketserver.StreamRequestHandler):
        def handle(self):
            with activity_lock:
                activity["open"] += 1
            try:
                if answer_stream(validator, self.rfile, self.wfile):
                    threading.Thread(target=self.server.shutdown).start()
            finally:
                with activity_lock:
                    activity["open"] -= 1
                    activity["last"] = time.monotonic()

    server = socketserver.ThreadingUnixStreamServer(path, Handler)
    server.daemon_threads = True
    if os.fork() > 0:
        return
    os.setsid()
    null = os.open(os.devnull, os.O_RDWR)
    for stream in (0, 1, 2):
        os.dup2(null, stream)

    def end_when_unused():
        while True:
            time.sleep(5)
            with activity_lock:
                unused = activity["open"] == 0 and time.monotonic() - activity["last"] > IDLE_SECONDS
            if unused:
                server.shutdown()
                return

    threading.Thread(target=end_when_unused, daemon=True).start()
    server.serve_forever()
    server.server_close()
    os.unlink(path)
    os._exit(0)


def stop(path):
    """Stops the server on `path`, if any, and returns once it has removed its socket."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
            connection.connect(path)
            connection.sendall(b"quit\n")
            while connection.recv(4096):
                pass
        deadline = time.monotonic() + 10
        while os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.01)
    except (FileNotFoundError, ConnectionRefusedError):
        pass
    if os.path.exists(path):  # left by a server that is gone
        os.unlink(path)


def main():
    if sys.argv[2:3] == ["--stop"]:
        stop(sys.argv[3])
        return
    validator = LineValidator(sys.argv[1])
    if sys.argv[2:3] == ["--serve"]:
        serve(validator, sys.argv[3])
    else:
        answer_stream(validator, sys.stdin.buffer, sys.stdout.buffer)


if __name__ == "__main__":
    main()
