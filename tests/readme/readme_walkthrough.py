#!/usr/bin/env python3
"""Runs the walk-throughs of README.md and docs/ as written, in order, against a build, and compares what
they print.

    python3 tests/readme/readme_walkthrough.py BIN_DIR [ROOT]

BIN_DIR holds the programs of the build (keybridge, keybridge-client, virtual-encoder, virtual-device,
encoder-host, libICDLL.so); ROOT the checkout whose pages are read (by default this script's). The commands
run in a scratch copy of the checkout whose build/bin is BIN_DIR and whose scripts/run.sh is the real one
(told by KEYBRIDGE_BIN not to build), with a scratch HOME. Each server listens on a free port of its own:
the pages' port numbers are mapped to them, in the commands and in the outputs, and a keybridge-client
without --port is given the door lock's.

The steps of an installed system (the service homes, PostgreSQL) run as the pages write them for root on
the machine, with what the machine holds mapped to the scratch copy: the installed programs are BIN_DIR's
(first on PATH); /var/lib/keybridge..., /etc/keybridge and /usr/share/keybridge are folders of the scratch
copy (the last with the samples of packaging/); `runuser -u keybridge --` runs the command as this user with
HOME at the scratch /var/lib/keybridge (the user keybridge's home), and `install -o keybridge -g keybridge`
installs without the owner. `runuser -u postgres --` runs the command against the throw-away PostgreSQL
server that KEYBRIDGE_TEST_PG names (scripts/test.sh starts one), as its superuser; the database server
`db.hotel.lan` is that server, Debian's pg_hba.conf its pg_hba.conf, and the role's password is checked on
it (an added line makes the role log in with its password over loopback). Without KEYBRIDGE_TEST_PG the
PostgreSQL steps are left out, and the run says so. What cannot run here (installing packages, systemd)
is named in the section's `not_run`, and the run says it left it out and why. Typed input (a password
asked for) comes from the section's `typed`; no command has a terminal.

What is checked, in the sections named in SECTIONS:
- every command of a ```sh block runs; `bash scripts/run.sh ...`, and a command that a section names as a
  server (`servers`), starts a server that runs on (it must listen, and stop with exit code 0 where the
  page stops it and at the end, the last started first); `cd DIR` changes the folder of the section's
  later commands;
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

To keep this in step with the pages: a new command or output in a checked section is checked as it is
written; a new walk-through section is added to SECTIONS, with its page.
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

# The sections run, in this order: the page and heading, the ports their commands name and the server they
# run against; `stop`: servers the section's text says to stop first; `servers`: commands that start a
# server of the kind named, which runs on; `port_options`: commands beginning so are given `--port` of a
# kind after the program when they name none; `inline`: a comment at a line's end is output; `system`:
# steps of an installed system (see above); `postgresql`: steps against the PostgreSQL server; `not_run`:
# commands beginning so, left out, and why; `typed`: the standard input of commands that contain the key.
NOT_INSTALLED = "installs packages: the test command installs what the build and the tests need, and " \
    "builds, installs and runs the package in a stage of its own"
NOT_SYSTEMD = "no systemd unit is started here: the package stage checks the units"
ROLE_PASSWORD = "walk-through-secret"
SECTIONS = [
    {"page": "README.md", "title": "A first card, step by step", "server": "door-lock",
     "ports": {8886: "door-lock"}, "client_port": "door-lock", "inline": True},
    {"page": "docs/install.md", "title": "Checking a home: keybridge --check", "ports": {8886: "door-lock"},
     "transcript_only": True, "inline": False},
    {"page": "docs/desk.md", "title": "The virtual encoder", "ports": {}, "inline": False},
    {"page": "docs/encoder-host.md", "title": "A first card over the link, step by step",
     "ports": {8888: "link", 8890: "encoder-host"},
     "servers": {"build/bin/encoder-host --home home-encoder-host --key link.key": "encoder-host",
                 "build/bin/keybridge --home home-link --headless": "link"},
     "port_options": {"build/bin/encoder-host --home": "encoder-host"},
     "inline": True},
    {"page": "docs/lock-records.md", "title": "A first key over the link, step by step",
     "ports": {8889: "lock-records-xml", 8887: "lock-records"},
     "servers": {"build/bin/keybridge --home home-locklink --headless": "lock-records"}, "inline": True},
    {"page": "docs/install.md", "title": "A desk as a service", "ports": {}, "inline": False, "system": True,
     "not_run": {"bash scripts/package.sh": NOT_INSTALLED, "apt install": NOT_INSTALLED,
                 "systemctl": NOT_SYSTEMD, "journalctl": NOT_SYSTEMD,
                 "iconv -f GBK -t UTF-8 /var/lib/keybridge/": "the log of a service that is not started here"},
     "typed": {"--set-password": "walk-through-password\n"}},
    {"page": "docs/install.md", "title": "Desks that share one database: PostgreSQL on Debian 12", "ports": {},
     "inline": False, "system": True, "postgresql": True,
     "not_run": {"apt-get install": NOT_INSTALLED,
                 "systemctl restart postgresql": "the throw-away server is not the system's and keeps listening on loopback only "
                 "(pg_hba_file_rules below reads the changed file)"},
     "typed": {"createuser --pwprompt": ROLE_PASSWORD + "\n" + ROLE_PASSWORD + "\n",
               "read -rsp": ROLE_PASSWORD + "\n"}},
    {"page": "docs/install.md", "title": "The encoder host as a service", "ports": {8890: "encoder-host-service"},
     "inline": False, "system": True, "port_options": {"encoder-host --home": "encoder-host-service"},
     "not_run": {"systemctl": NOT_SYSTEMD,
                 "iconv -f GBK -t UTF-8 /var/lib/keybridge-encoder-host/": "the log of a service that is not "
                 "started here"}},
    {"page": "docs/kinds.md", "title": "A first hand tag, step by step", "server": "hand-tag",
     "ports": {8886: "hand-tag"}, "stop": ["door-lock"], "inline": True},
    {"page": "docs/kinds.md", "title": "A first member card, step by step", "server": "member-card",
     "ports": {8883: "member-card"}, "inline": True},
    {"page": "docs/kinds.md", "title": "A first guest record, step by step", "server": "police",
     "ports": {8885: "police"}, "inline": True},
    {"page": "docs/kinds.md", "title": "The virtual devices", "ports": {8886: "hand-tag"}, "inline": False},
]
# The folders of an installed system, and where they are in the scratch copy (below its "system" folder).
SYSTEM_FOLDERS = ("/var/lib/keybridge", "/etc/keybridge", "/usr/share/keybridge")
DEBIAN_PG_HBA = "/etc/postgresql/15/main/pg_hba.conf"

TIME_LIKE = re.compile(r"\.\.\.|\b\d{4}-\d{2}-\d{2}(?: \d{2}:\d{2}(?::\d{2}(?:\.\d{1,3})?)?)?|\b\d{14}\b|"
                       r"(?<=127\.0\.0\.1:)\d{5}\b")
EXIT_NOTE = re.compile(r"\s*\(exit (\d+)\)\s*$")
# Commands that only look (at a log, a journal, a device): run again until their output is there, since a
# person runs them a moment later than this script does.
LOOKS = re.compile(r"^(cat|tail|iconv) |^build/bin/virtual-(device|encoder) .*\bshow\b")


class Failure(Exception):
    pass


# ---------------------------------------------------------------------------------------------------
# Reading the pages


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


class PostgreSQL:
    """The throw-away server that KEYBRIDGE_TEST_PG names (a SOCI connection string of its superuser), as
    the PostgreSQL steps find it: the role and the database they make are not there yet; the role logs in
    with its password over loopback. At the end the server is as it was."""

    ROLE, DATABASE = "frontdesk", "keybridge"  # the names the page gives them

    def __init__(self, connection):
        settings = dict(item.split("=", 1) for item in connection.split("://", 1)[-1].split())
        names = {"host": "PGHOST", "port": "PGPORT", "user": "PGUSER", "dbname": "PGDATABASE",
                 "password": "PGPASSWORD"}
        self.env = {names[key]: value for key, value in settings.items() if key in names}
        self.env["PGCONNECT_TIMEOUT"] = "10"
        self.host, self.port = self.env.get("PGHOST", "127.0.0.1"), self.env.get("PGPORT", "5432")
        self.hba_file, self.hba = None, None

    def query(self, sql):
        try:
            done = subprocess.run(["psql", "-v", "ON_ERROR_STOP=1", "--tuples-only", "--no-align", "-c", sql],
                                  env=dict(os.environ, **self.env), capture_output=True, timeout=PATIENCE,
                                  stdin=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            raise Failure("the PostgreSQL server did not answer %r within %d s" % (sql, PATIENCE))
        if done.returncode != 0:
            raise Failure("the PostgreSQL server refused %r: %s" % (sql, done.stderr.decode("utf-8", "replace")))
        return done.stdout.decode("utf-8", "replace").strip()

    def prepare(self):
        there = self.query("SELECT (SELECT count(*) FROM pg_roles WHERE rolname = '%s') + "
                           "(SELECT count(*) FROM pg_database WHERE datname = '%s')" % (self.ROLE, self.DATABASE))
        if there != "0":
            raise Failure("the PostgreSQL server of KEYBRIDGE_TEST_PG has the role %s or the database %s "
                          "already (left by a run that was cut short?): drop them, or use a server of its "
                          "own (scripts/pg-test-server.sh)" % (self.ROLE, self.DATABASE))
        self.hba_file = self.query("SHOW hba_file")
        with open(self.hba_file) as f:
            self.hba = f.read()
        with open(self.hba_file, "w") as f:  # first, so that no trust line lets the role in without it
            f.write("host %s %s %s/32 scram-sha-256\n" % (self.DATABASE, self.ROLE, self.host) + self.hba)
        self.query("SELECT pg_reload_conf()")

    def restore(self):
        if self.hba is None:
            return
        with open(self.hba_file, "w") as f:
            f.write(self.hba)
        self.hba = None
        self.query("ALTER SYSTEM RESET listen_addresses")
        self.query("SELECT pg_reload_conf()")
        self.query("DROP DATABASE IF EXISTS %s WITH (FORCE)" % self.DATABASE)
        self.query("DROP ROLE IF EXISTS %s" % self.ROLE)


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
        # The installed system's folders, as the package leaves them.
        self.system = os.path.join(self.work, "system")
        for folder in SYSTEM_FOLDERS + ("/var/lib/keybridge-encoder-host",):
            os.makedirs(self.system + folder)
        for sample in ("Option.ini.sample", "EncoderHost.ini.sample"):  # GBK, as the build installs them
            with open(os.path.join(source, "packaging", sample), encoding="utf-8", newline="") as text:
                with open(os.path.join(self.system + "/usr/share/keybridge", sample), "wb") as out:
                    out.write(text.read().encode("gbk"))
        self.held = []
        self.ports = {kind: free_port(self.held) for kind in ("door-lock", "hand-tag", "member-card", "police",
                                                              "encoder-host", "link", "encoder-host-service",
                                                              "lock-records-xml", "lock-records")}
        self.env = dict(os.environ, HOME=os.path.join(self.work, "user"), KEYBRIDGE_BIN=os.path.abspath(bin_dir),
                        PATH=os.path.abspath(bin_dir) + os.pathsep + os.environ.get("PATH", ""))
        for name in ("KEYBRIDGE_HOME", "KEYBRIDGE_PORT", "DISPLAY", "WAYLAND_DISPLAY", "PGHOST", "PGPORT",
                     "PGUSER", "PGDATABASE", "PGPASSWORD", "PGPASSFILE", "PGSERVICE"):
            self.env.pop(name, None)
        server = os.environ.get("KEYBRIDGE_TEST_PG", "")
        self.postgresql = PostgreSQL(server) if server else None
        self.servers = {}  # kind -> (process, output file)
        self.failures = []

    def close(self):
        for kind in reversed(list(self.servers)):
            self.stop(kind)
        if self.postgresql:
            try:
                self.postgresql.restore()
            except Failure as e:
                self.fail(str(e))
        shutil.rmtree(self.work, ignore_errors=True)

    def mapped(self, text, config):
        for port, kind in config["ports"].items():
            text = re.sub(r"\b%d\b" % port, str(self.ports[kind]), text)
        if config.get("system"):
            text = re.sub("(?<![\\w/])(%s)" % "|".join(map(re.escape, SYSTEM_FOLDERS)),
                          lambda match: self.system + match.group(1), text)
        if config.get("postgresql"):
            server = self.postgresql
            text = text.replace("host=db.hotel.lan", "host=%s port=%s" % (server.host, server.port))
            text = text.replace("db.hotel.lan:5432", "%s:%s" % (server.host, server.port))
            text = text.replace(DEBIAN_PG_HBA, server.hba_file)
        return text.replace("/src/keybridge", self.root)

    def as_user(self, command):
        """A command of an installed system as this user runs it here, and the environment it needs."""
        env = self.env
        if command.startswith("runuser -u postgres -- "):
            command, env = command[len("runuser -u postgres -- "):], dict(env, **self.postgresql.env)
        elif command.startswith("runuser -u keybridge -- "):
            command, env = command[len("runuser -u keybridge -- "):], dict(env, HOME=self.system + "/var/lib/keybridge")
        if command.startswith("install "):
            command = command.replace(" -o keybridge -g keybridge", "")
        return command, env

    def fail(self, what):
        self.failures.append(what)
        print("FAILED: " + what, flush=True)

    def start(self, kind, command, expected):
        log = os.path.join(self.work, "server-%s.txt" % kind)
        env = dict(self.env, KEYBRIDGE_PORT=str(self.ports[kind]))
        with open(log, "wb") as out:
            process = subprocess.Popen(["bash", "-c", command], cwd=self.root, env=env, stdout=out,
                                       stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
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
                    self.fail("%s printed:\n%s\nand the page shows:\n%s" % (command, read(log), text))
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

    def run(self, command, cwd, env, typed):
        """Runs command without a terminal, typed (or nothing) on its standard input."""
        try:
            done = subprocess.run(["bash", "-c", command], cwd=cwd, env=env, capture_output=True,
                                  input=(typed or "").encode(), timeout=PATIENCE, start_new_session=True)
        except subprocess.TimeoutExpired:
            raise Failure("%s: still running after %d s" % (command, PATIENCE))
        return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")

    def section(self, title, lines, config):
        if config.get("postgresql"):
            if not self.postgresql:
                print("== %s: left out, as KEYBRIDGE_TEST_PG names no PostgreSQL server (scripts/test.sh "
                      "starts one)" % title, flush=True)
                return
            self.postgresql.prepare()
        print("== " + title, flush=True)
        for kind in config.get("stop", []):
            if kind in self.servers:
                self.stop(kind)
        cwd = self.root
        together = []  # commands whose outputs one block shows together: (command, exit, stdout+stderr)
        for step in steps_of(lines, config):
            reason = next((why for start, why in config.get("not_run", {}).items() if step.text.startswith(start)),
                          None)
            if reason:
                print("$ %s\n  not run here: %s" % (step.text, reason), flush=True)
                together.append((step.text, None, ""))
                continue
            command, env = self.as_user(self.mapped(step.text, config))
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
            if re.fullmatch(r"cd \S+", command):
                cwd = os.path.join(cwd, command[3:])
                if not os.path.isdir(cwd):
                    raise Failure("%s: there is no such folder" % command)
                continue
            typed = next((text for key, text in config.get("typed", {}).items() if key in step.text), None)
            code, out, err = self.run(command, cwd, env, typed)
            deadline = time.monotonic() + PATIENCE
            while (LOOKS.search(command) and time.monotonic() < deadline and
                   not all(matches(expected_exit(text)[0], out if stream == "inline" and out else out + err)
                           for text, stream in expected if stream == "all" or stream == "inline")):
                time.sleep(0.2)
                code, out, err = self.run(command, cwd, env, typed)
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
                    self.fail("%s printed:\n%s\nand the page shows:\n%s" %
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
    root = os.path.abspath(sys.argv[2]) if len(sys.argv) == 3 else source
    pages = {}
    walk = Walkthrough(sys.argv[1], source)
    try:
        for config in SECTIONS:
            if config["page"] not in pages:
                with open(os.path.join(root, config["page"]), encoding="utf-8") as f:
                    pages[config["page"]] = sections(f.read())
            found = pages[config["page"]]
            if config["title"] not in found:
                raise Failure("%s has no section %r" % (config["page"], config["title"]))
            walk.section(config["title"], found[config["title"]], config)
        for kind in reversed(list(walk.servers)):  # a client before the encoder host it uses
            walk.stop(kind)
    except Failure as e:
        walk.fail(str(e))
    finally:
        walk.close()
    if walk.failures:
        print("readme: %d difference(s) between the pages and what their commands do" % len(walk.failures))
        sys.exit(1)
    print("readme: every checked command ran and printed what the pages show")


if __name__ == "__main__":
    main()
