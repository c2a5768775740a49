#!/usr/bin/env python3
"""Runs the README's walk-throughs as written, in order, against a build, and compares what they print.

    python3 tests/readme/readme_walkthrough.py BIN_DIR [README]

BIN_DIR holds the programs of the build (keybridge, keybridge-client, virtual-encoder, virtual-device,
encoder-host, libICDLL.so). The commands run in a scratch copy of the checkout whose build/bin is BIN_DIR
and whose scripts/run.sh is the real one (told by KEYBRIDGE_BIN not to build), with a scratch HOME. Each
server listens on a free port of its own: the README's port numbers are mapped to them, in the commands
and in the outputs, and a keybridge-client without --port is given the door lock's.

What is checked, in the sections named in SECTIONS:
- every command of a ```sh block runs; `bash scripts/run.sh ...`, and a command that a section names as a
  server (`servers`), starts a server that runs on (it must listen, and stop with exit code 0 where the
  README stops it and at the end, the last started first);
- a plain ``` block after a ```sh block is the output of its commands: of each one when there are as many
  blocks as commands, of all of them together otherwise; a line `$ COMMAND` in a plain block is a command
  whose output follows it;
- a comment line after a command is its output; in the step-by-step sections a comment at the end of a
  command's line is its output too (standard output, or standard error when that is empty);
- `(exit N)` in an output is the command's exit code; otherwise keybridge-client exits as its answer says
  (0 for 200, 1 for 500, 2 for no ResultCode) and every other command with 0.
In an output, `...` stands for any text, and a line that is only `...` for any lines; times and dates
(`2026-12-14 11:39:44.125`, `2027-06-30`) and card numbers (14 digits) match any value of the same
shape, and so does a client's port in an address (`127.0.0.1:49070`, a port of 32768 and above, which
the system chose for the connection). A command that only looks (cat, tail, iconv, show) is run again,
for at most a minute, until its output is there.

To keep this in step with the README: a new command or output in a checked section is checked as it is
written; a new walk-through section is added to SECTIONS.
"""

import fcntl
import glob
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

PATIENCE = 60  # seconds for a command, a server to listen, an output to appear

# The sections run, in README order: the ports their commands name and the server they run against;
# `stop`: servers the section's text says to stop first; `servers`: commands that start a server of the
# kind named, which runs on; `port_options`: commands beginning so are given `--port` of a kind after the
# program when they name none; `inline`: a comment at a line's end is output.
SECTIONS = [
    {"title": "A first card, step by step", "server": "door-lock", "ports": {8886: "door-lock"},
     "client_port": "door-lock", "inline": True},
    {"title": "Checking a home: keybridge --check", "ports": {8886: "door-lock"}, "transcript_only": True,
     "inline": False},
    {"title": "The virtual encoder", "ports": {}, "inline": False},
    {"title": "A first card over the link, step by step", "ports": {8888: "link", 8890: "encoder-host"},
     "servers": {"build/bin/encoder-host --home home-encoder-host --key link.key": "encoder-host",
                 "build/bin/keybridge --home home-link --headless": "link"},
     "port_options": {"build/bin/encoder-host --home": "encoder-host"},
     "inline": True},
    {"title": "A first hand tag, step by step", "server": "hand-tag", "ports": {8886: "hand-tag"},
     "stop": ["door-lock"], "inline": True},
    {"title": "A first member card, step by step", "server": "member-card", "ports": {8883: "member-card"},
     "inline": True},
    {"title": "A first guest record, step by step", "server": "police", "ports": {8885: "police"},
     "inline": True},
    {"title": "The virtual devices", "ports": {8886: "hand-tag"}, "inline": False},
]

TIME_LIKE = re.compile(r"\.\.\.|\b\d{4}-\d{2}-\d{2}(?: \d{2}:\d{2}(?::\d{2}(?:\.\d{1,3})?)?)?|\b\d{14}\b|"
                       r"(?<=127\.0\.0\.1:)\d{5}\b")
EXIT_NOTE = re.compile(r"\s*\(exit (\d+)\)\s*$")
# Commands that only look (at a log, a journal, a device): run again until their output is there, since a
# person runs them a moment later than this script does.
LOOKS = re.compile(r"^(cat|tail|iconv) |^build/bin/virtual-(device|encoder) .*\bshow\b")


class Failure(Exception):
    pass


# ---------------------------------------------------------------------------------------------------
# Reading the README


def sections(readme):
    """Section title -> its lines, for every heading."""
    found, title, lines = {}, None, []
    fence = False
    for line in readme.splitlines():
        if line.lstrip().startswith("```"):
            fence = not fence
        if not fence and re.match(r"#{1,6} ", line):
            if title is not None:
                found[title] = lines
            title, lines = line.lstrip("#").strip(), []
        else:
            lines.append(line)
    if title is not None:
        found[title] = lines
    return found


def blocks(lines):
    """The fenced blocks of a section: (info string, lines without the indentation of the fence)."""
    result, current, info, indent = [], None, None, 0
    for line in lines:
        stripped = line.lstrip()
        if stripped.startswith("```"):
            if current is None:
                info, indent, current = stripped[3:].strip(), len(line) - len(stripped), []
            else:
                result.append((info, current))
                current = None
        elif current is not None:
            current.append(line[indent:] if line[:indent].strip() == "" else line)
    return result


def split_comment(line):
    """A command line and the comment at its end (`  # ...`), or None."""
    quote = None
    for i, c in enumerate(line):
        if quote:
            if c == quote:
                quote = None
        elif c in "'\"":
            quote = c
        elif c == "#" and i > 0 and line[i - 1] in " \t" and (i + 1 == len(line) or line[i + 1] == " "):
            return line[:i].rstrip(), line[i + 1:].strip()
    return line, None


class Command:
    def __init__(self, text):
        self.text = text
        self.outputs = []  # expected outputs: (text, stream) with stream "all" or "inline"


def commands_of(block_lines, inline):
    """The commands of a ```sh block, with the outputs their comments give."""
    commands, pending = [], ""
    for line in block_lines:
        if not line.strip():
            continue
        if not pending and line.lstrip().startswith("#"):
            if commands:
                commands[-1].outputs.append((line.lstrip()[1:].strip(), "all"))
            continue
        if line.rstrip().endswith("\\"):
            pending += line.rstrip()[:-1] + " "
            continue
        text, comment = split_comment(pending + line)
        pending = ""
        command = Command(text.strip())
        if comment is not None and inline:
            command.outputs.append((comment, "inline"))
        commands.append(command)
    return commands


def steps_of(section, config):
    """The section's commands in order, each with its expected outputs."""
    steps, last = [], []  # last: the commands of the latest ```sh block
    outputs_after = []
    for info, lines in blocks(section):
        if info == "sh":
            if not config.get("transcript_only"):
                attach(last, outputs_after)
                last, outputs_after = commands_of(lines, config["inline"]), []
                steps.extend(last)
        elif info == "":
            if any(line.startswith("$ ") for line in lines):
                command = None
                for line in lines:
                    if line.startswith("$ "):
                        command = Command(line[2:].strip())
                        command.outputs.append(("", "all"))
                        steps.append(command)
                    elif command is not None:
                        text, stream = command.outputs[-1]
                        command.outputs[-1] = (text + line + "\n", stream)
            elif not config.get("transcript_only"):
                outputs_after.append("\n".join(lines) + "\n")
    attach(last, outputs_after)
    return steps


def attach(commands, outputs):
    if not outputs:
        return
    if not commands:
        raise Failure("an output block without a command before it:\n" + outputs[0])
    if len(outputs) == len(commands) > 1:
        for command, output in zip(commands, outputs):
            command.outputs.append((output, "all"))
    elif len(outputs) == 1:
        commands[-1].outputs.append((outputs[0], "together:%d" % len(commands)))
    else:
        raise Failure("%d output blocks for %d commands, beginning with %r" %
                      (len(outputs), len(commands), commands[0].text))


# ---------------------------------------------------------------------------------------------------
# Comparing


def line_pattern(line):
    pattern, at = "", 0
    for match in TIME_LIKE.finditer(line):
        pattern += re.escape(line[at:match.start()])
        token = match.group(0)
        if token == "...":
            pattern += ".*?"
        elif len(token) == 14 and token.isdigit():  # a card number: floor and room, then a moment
            pattern += re.escape(token[:4]) + r"\d{10}"
        elif len(token) == 5 and token.isdigit():  # a port after 127.0.0.1: a client's, or one of ours
            pattern += r"\d{4,5}" if int(token) >= 32768 else re.escape(token)
        else:
            pattern += re.sub(r"\d", r"\\d", re.escape(token))
        at = match.end()
    return pattern + re.escape(line[at:])


def expected_exit(text):
    """The output without its `(exit N)` notes, and N or None."""
    code, lines = None, []
    for line in text.split("\n"):
        match = EXIT_NOTE.search(line)
        if match:
            code = int(match.group(1))
            line = line[:match.start()]
        lines.append(line)
    return "\n".join(lines), code


def matches(expected, actual):
    lines = [line.rstrip() for line in expected.rstrip("\n").split("\n")]
    pattern = "".join(r"(?:[^\n]*\n)*?" if line == "..." else line_pattern(line) + r"\n" for line in lines)
    text = "".join(line.rstrip() + "\n" for line in actual.replace("\r\n", "\n").rstrip("\n").split("\n"))
    return re.fullmatch(pattern, text, re.S) is not None


# ---------------------------------------------------------------------------------------------------
# Running


def free_port(held):
    """A port nothing listens on, outside the system's range for outgoing connections, kept from the other
    test processes by a lock file (as the C++ tests' FreePort does) while this run lasts."""
    with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
        low, high = map(int, f.read().split())
    first, last = (10000, low - 1) if low > 11000 else (high + 1, 65535)
    locks = os.path.join(tempfile.gettempdir(), "keybridge-test-ports")
    os.makedirs(locks, exist_ok=True)
    for _ in range(1000):
        port = random.randint(first, last)
        lock = open(os.path.join(locks, "%d.lock" % port), "a")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            with socket.socket() as s:
                s.bind(("", port))
        except OSError:
            lock.close()
            continue
        held.append(lock)
        return port
    raise Failure("no free port between %d and %d" % (first, last))


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


class Walkthrough:
    def __init__(self, bin_dir, source):
        self.work = tempfile.mkdtemp(prefix="keybridge-readme.")
        self.root = os.path.join(self.work, "keybridge")
        os.makedirs(os.path.join(self.root, "build"))
        os.makedirs(os.path.join(self.root, "scripts"))
        os.symlink(os.path.abspath(bin_dir), os.path.join(self.root, "build", "bin"))
        # run.sh and what it reads: the list of kinds and each kind's first-run recipe.
        for name in ["scripts/run.sh", "app/KindList.cmake"] + glob.glob("*/run-home.sh", root_dir=source):
            os.makedirs(os.path.dirname(os.path.join(self.root, name)), exist_ok=True)
            shutil.copy(os.path.join(source, name), os.path.join(self.root, name))
        os.makedirs(os.path.join(self.work, "user"))
        self.held = []
        self.ports = {kind: free_port(self.held)
                      for kind in ("door-lock", "hand-tag", "member-card", "police", "encoder-host", "link")}
        self.env = dict(os.environ, HOME=os.path.join(self.work, "user"), KEYBRIDGE_BIN=os.path.abspath(bin_dir))
        for name in ("KEYBRIDGE_HOME", "KEYBRIDGE_PORT", "DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        self.servers = {}  # kind -> (process, output file)
        self.failures = []

    def close(self):
        for kind in reversed(list(self.servers)):
            self.stop(kind)
        shutil.rmtree(self.work, ignore_errors=True)

    def mapped(self, text, config):
        for port, kind in config["ports"].items():
            text = re.sub(r"\b%d\b" % port, str(self.ports[kind]), text)
        return text.replace("/src/keybridge", self.root)

    def fail(self, what):
        self.failures.append(what)
        print("FAILED: " + what, flush=True)

    def start(self, kind, command, expected):
        log = os.path.join(self.work, "server-%s.txt" % kind)
        env = dict(self.env, KEYBRIDGE_PORT=str(self.ports[kind]))
        with open(log, "wb") as out:
            process = subprocess.Popen(["bash", "-c", command], cwd=self.root, env=env, stdout=out,
                                       stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.servers[kind] = (process, log)
        deadline = time.monotonic() + PATIENCE
        while not listening(self.ports[kind]):
            if process.poll() is not None or time.monotonic() > deadline:
                raise Failure("%s: the server did not listen on port %d:\n%s" %
                              (command, self.ports[kind], read(log)))
            time.sleep(0.1)
        for text, _ in expected:
            while not matches(text, read(log)):  # the status lines follow the listener's start
                if time.monotonic() > deadline:
                    self.fail("%s printed:\n%s\nand the README shows:\n%s" % (command, read(log), text))
                    break
                time.sleep(0.1)

    def stop(self, kind):
        process, log = self.servers.pop(kind)
        process.send_signal(signal.SIGINT)  # Ctrl+C
        try:
            code = process.wait(PATIENCE)
        except subprocess.TimeoutExpired:
            process.kill()
            code = process.wait()
        if code != 0:
            self.fail("the %s server ended with exit code %d:\n%s" % (kind, code, read(log)))

    def run(self, command):
        try:
            done = subprocess.run(["bash", "-c", command], cwd=self.root, env=self.env, capture_output=True,
                                  stdin=subprocess.DEVNULL, timeout=PATIENCE)
        except subprocess.TimeoutExpired:
            raise Failure("%s: still running after %d s" % (command, PATIENCE))
        return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")

    def section(self, title, lines, config):
        print("== " + title, flush=True)
        for kind in config.get("stop", []):
            if kind in self.servers:
                self.stop(kind)
        together = []  # commands whose outputs one block shows together: (command, exit, stdout+stderr)
        for step in steps_of(lines, config):
            command = self.mapped(step.text, config)
            if "client_port" in config and "keybridge-client" in command and "--port" not in command:
                command = command.replace("keybridge-client",
                                          "keybridge-client --port %d" % self.ports[config["client_port"]], 1)
            for program, kind in config.get("port_options", {}).items():
                if command.startswith(program) and "--port" not in command:
                    name, rest = program.split(" ", 1)
                    command = command.replace(program, "%s --port %d %s" % (name, self.ports[kind], rest), 1)
            expected = [(self.mapped(text, config), stream) for text, stream in step.outputs]
            print("$ " + command, flush=True)
            if command.startswith("bash scripts/run.sh"):
                self.start(config["server"], command, expected)
                continue
            if step.text in config.get("servers", {}):
                self.start(config["servers"][step.text], command, expected)
                continue
            code, out, err = self.run(command)
            deadline = time.monotonic() + PATIENCE
            while (LOOKS.search(command) and time.monotonic() < deadline and
                   not all(matches(expected_exit(text)[0], out if stream == "inline" and out else out + err)
                           for text, stream in expected if stream == "all" or stream == "inline")):
                time.sleep(0.2)
                code, out, err = self.run(command)
            together.append((command, code, out + err))
            wanted = None
            for text, stream in expected:
                text, note = expected_exit(text)
                wanted = note if note is not None else wanted
                if stream == "inline":
                    actual = out if out else err
                    shown = [(command, actual)]
                elif stream.startswith("together:"):
                    count = int(stream.split(":")[1])
                    shown = [(c, o) for c, _, o in together[-count:]]
                    actual = "".join(o for _, o in shown)
                else:
                    actual, shown = out + err, [(command, out + err)]
                if not matches(text, actual):
                    self.fail("%s printed:\n%s\nand the README shows:\n%s" %
                              ("\n".join(c for c, _ in shown), actual, text))
            if wanted is None:
                wanted = 0
                if "keybridge-client" in command:
                    answer = re.search(r"<ResultCode>(\d+)</ResultCode>", out)
                    wanted = {"200": 0, "500": 1}.get(answer.group(1) if answer else "", 2)
            if code != wanted:
                self.fail("%s: exit code %d, not %d\n%s%s" % (command, code, wanted, out, err))


def read(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", "replace")


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    readme_path = sys.argv[2] if len(sys.argv) == 3 else os.path.join(source, "README.md")
    with open(readme_path, encoding="utf-8") as f:
        found = sections(f.read())
    walk = Walkthrough(sys.argv[1], source)
    try:
        for config in SECTIONS:
            if config["title"] not in found:
                raise Failure("the README has no section %r" % config["title"])
            walk.section(config["title"], found[config["title"]], config)
        for kind in reversed(list(walk.servers)):  # a client before the encoder host it uses
            walk.stop(kind)
    except Failure as e:
        walk.fail(str(e))
    finally:
        walk.close()
    if walk.failures:
        print("readme: %d difference(s) between the README and what its commands do" % len(walk.failures))
        sys.exit(1)
    print("readme: every checked command ran and printed what the README shows")


if __name__ == "__main__":
    main()
