#!/usr/bin/env python3
"""An independent peer of the hotel industry's lock-record link, written from the format's summary
(docs/lock-records.md and the project's notes on the format), not from keybridge's code.

Two roles, each usable from Python (the tests) and from the command line (other test programs):

  lock  the lock system's side: answers the PMS's LS with LD, one LR per record type and LA; answers key
        records (KR, KD, KZ, KM) as a script says; LE with LE. It listens, or connects to a PMS that listens.
  pms   the PMS's side: LS when the connection opens, waits for LD, the LRs and LA, answers LA, sends one
        key record and waits for its answer (LS meanwhile is answered with LA), then LE.

Command line:
  lockpeer.py lock [--host H] [--port P] [--connect H:P] [--code-page gbk|utf-8] [--answer ID=AS[:CT]]...
      prints "listening H:P" (or "connected H:P"), then one line per record: "< text" received,
      "> text" sent; serves until it is stopped.
  lockpeer.py pms --port P [--host H] [--code-page gbk|utf-8] [--timeout S] RECORD
      prints the records the same way and exits 0 when the answer came, 1 when it did not.
"""
import argparse
import datetime
import socket
import sys
import threading
import time

STX, ETX = b"\x02", b"\x03"
MAX_RECORD = 16384


def stamp(now=None):
    """The DA and TI fields of a moment."""
    now = now or datetime.datetime.now()
    return [("DA", now.strftime("%y%m%d")), ("TI", now.strftime("%H%M%S"))]


def render(record_id, fields):
    """The text of a record: ID|, then each field's ID, value and |."""
    return record_id + "|" + "".join(f"{fid}{value}|" for fid, value in fields)


def parse(text):
    """(record ID, [(field ID, value)]) of a record's text; ValueError when it is none."""
    if len(text) < 3 or text[2] != "|":
        raise ValueError(f"not a record: {text!r}")
    parts = text[3:].split("|")
    if parts[-1] != "":
        raise ValueError(f"the last field has no bar: {text!r}")
    fields = []
    for part in parts[:-1]:
        if len(part) < 2:
            raise ValueError(f"a field without a two-character ID: {text!r}")
        fields.append((part[:2], part[2:]))
    return text[:2], fields


def field(fields, fid, default=None):
    for f, value in fields:
        if f == fid:
            return value
    return default


class Connection:
    """Records over one socket: framed between STX and ETX, text in the agreed code page."""

    def __init__(self, sock, code_page, transcript):
        self.sock = sock
        self.code_page = code_page
        self.transcript = transcript  # a list of (">" or "<", text), shared with the peer
        self.buffer = b""

    def send_text(self, text):
        self.transcript.append((">", text))
        self.sock.sendall(STX + text.encode(self.code_page, errors="replace") + ETX)

    def send(self, record_id, fields):
        self.send_text(render(record_id, fields))

    def send_bytes(self, data):
        self.transcript.append((">", repr(data)))
        self.sock.sendall(data)

    def receive(self, deadline):
        """The next record's text, or None at the deadline. Raises EOFError once the peer has closed."""
        while True:
            start = self.buffer.find(STX)
            end = self.buffer.find(ETX, start + 1) if start >= 0 else -1
            if start >= 0 and end > start:
                data, self.buffer = self.buffer[start + 1:end], self.buffer[end + 1:]
                text = data.decode(self.code_page, errors="replace")
                self.transcript.append(("<", text))
                return text
            if len(self.buffer) > 2 * MAX_RECORD:
                self.buffer = b""
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(4096)
            except socket.timeout:
                return None
            except OSError as e:
                raise EOFError(str(e))
            if not chunk:
                raise EOFError("the peer closed the connection")
            self.buffer += chunk


# What the lock system says it sends and wants, one LR per record type.
LOCK_RECORD_TYPES = [
    ("KR", "KCWSKTRNGDDTGNG#K#DATI"),
    ("KD", "KCWSRNG#DATI"),
    ("KZ", "ASCTKCWSRNGAGDDTDATI"),
    ("KA", "ASCTKCWSG#DATI"),
]


class LockSystemPeer:
    """The lock system's side, on a thread of its own. The script (attributes, set before the PMS comes):

    answers         {record ID: (AS, CT) | None | callable(record_id, fields) -> list of ("send", id, fields)
                    | ("bytes", b"...") | ("close",) | ("wait", seconds)}; None: no answer at all
    describe        False: never answer LS (a lock system that never starts the link)
    listen_first    seconds to wait for the PMS's LS before sending LS itself
    before_describe raw bytes sent before LD (stray bytes, broken records)
    alive_check     send LS before answering a key record, and wait for the PMS's LA
    """

    def __init__(self, code_page="gbk", host="127.0.0.1", port=0, connect=None):
        self.code_page = code_page
        self.answers = {}
        self.describe = True
        self.listen_first = 3.0
        self.before_describe = b""
        self.alive_check = False
        self.transcript = []
        self.requests = []  # (record ID, fields) of each key record received while the link was up
        self.ignored = []  # key records that came before the link was up
        self.errors = []
        self.closed = threading.Event()
        self._stop = False
        self._connect = connect
        if connect is None:
            self.server = socket.create_server((host, port))
            self.address = self.server.getsockname()[:2]
        self.thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self.thread.start()
        return self

    def stop(self):
        self._stop = True
        if self._connect is None:
            self.server.close()
        self.thread.join(timeout=10)

    def _run(self):
        try:
            if self._connect is not None:
                sock = socket.create_connection(self._connect, timeout=30)
                self._serve(sock)
                return
            self.server.settimeout(0.2)
            while not self._stop:
                try:
                    sock, _ = self.server.accept()
                except (socket.timeout, OSError):
                    continue
                self._serve(sock)
        except Exception as e:  # the tests look at errors, a thread cannot fail them
            self.errors.append(repr(e))

    def _serve(self, sock):
        with sock:
            conn = Connection(sock, self.code_page, self.transcript)
            described = up = False
            call_at = time.monotonic() + self.listen_first  # None once the PMS spoke or this side called
            try:
                while not self._stop:
                    wait_until = time.monotonic() + 0.2
                    text = conn.receive(min(wait_until, call_at) if call_at else wait_until)
                    if text is None:
                        if call_at and time.monotonic() >= call_at:
                            call_at = None
                            if self.describe:
                                conn.send("LS", stamp())  # nothing came: this side starts
                        continue
                    call_at = None
                    try:
                        record_id, fields = parse(text)
                    except ValueError as e:
                        self.errors.append(str(e))
                        continue
                    if record_id == "LS" or (record_id == "LA" and not described):
                        # The PMS's start, a later start, or its LA to this side's LS: the description.
                        if self.describe:
                            self._send_description(conn)
                            described, up = True, False
                    elif record_id == "LA":
                        up = True  # the PMS's LA to the description; an LA is never answered
                    elif record_id == "LE":
                        conn.send("LE", stamp())
                        break
                    elif record_id in ("KR", "KD", "KZ", "KM"):
                        if not up:
                            self.ignored.append(text)
                            continue
                        self.requests.append((record_id, fields))
                        if self.alive_check:
                            conn.send("LS", stamp())
                            reply = conn.receive(time.monotonic() + 10)
                            if reply is None or not reply.startswith("LA|"):
                                self.errors.append(f"the PMS answered the alive check with {reply!r}")
                        if not self._answer(conn, record_id, fields):
                            break
            except EOFError:
                pass
        self.closed.set()

    def _send_description(self, conn):
        if self.before_describe:
            conn.send_bytes(self.before_describe)
        conn.send("LD", stamp() + [("V#", "1.0"), ("IF", "DL")])
        for record_id, field_ids in LOCK_RECORD_TYPES:
            conn.send("LR", [("RI", record_id), ("FL", field_ids)])
        conn.send("LA", stamp())

    def _answer(self, conn, record_id, fields):
        """Answers one key record by the script; False when the connection is to go."""
        script = self.answers.get(record_id, ("OK", "done"))
        if script is None:
            return True
        if callable(script):
            steps = script(record_id, fields)
        else:
            status, text = script
            steps = [("send", "KZ" if record_id == "KZ" else "KA", self.answer_fields(record_id, fields, status, text))]
        for step in steps:
            if step[0] == "send":
                conn.send(step[1], step[2])
            elif step[0] == "bytes":
                conn.send_bytes(step[1])
            elif step[0] == "wait":
                time.sleep(step[1])
            elif step[0] == "close":
                return False
        return True

    @staticmethod
    def answer_fields(record_id, fields, status, text):
        """AS and CT, the request's KC and WS (and G# to a KR or KD), a read's card, DA and TI."""
        answer = [("AS", status), ("CT", text)]
        for fid in ("KC", "WS") + (("G#",) if record_id in ("KR", "KD") else ()):
            value = field(fields, fid)
            if value is not None:
                answer.append((fid, value))
        if record_id == "KZ" and status == "OK":
            answer += [("RN", "215"), ("GA", "250307"), ("GD", "250309"), ("DT", "12:00")]
        return answer + stamp()


class PmsPeer:
    """The PMS's side over one connection: start, one key record, its answer, end."""

    def __init__(self, host, port, code_page="gbk", timeout=30.0, sock=None):
        """Connects to host:port, or speaks over sock: a connection a lock system made to this PMS."""
        self.transcript = []
        self.description = []  # (RI, FL) of the lock system's LRs
        self.timeout = timeout
        sock = sock or socket.create_connection((host, port), timeout=timeout)
        self.conn = Connection(sock, code_page, self.transcript)

    def start(self):
        """LS, then the lock system's LD, LRs and LA, then LA. Whether the link came up."""
        self.conn.send("LS", stamp())
        deadline = time.monotonic() + self.timeout
        described = False
        while True:
            try:
                text = self.conn.receive(deadline)
            except EOFError:
                return False
            if text is None:
                return False
            record_id, fields = parse(text)
            if record_id == "LD":
                described, self.description = True, []
            elif record_id == "LR":
                self.description.append((field(fields, "RI"), field(fields, "FL")))
            elif record_id == "LA" and described:
                self.conn.send("LA", stamp())
                return True
            elif record_id == "LS":
                self.conn.send("LA", stamp())

    def request(self, text):
        """Sends a key record and returns the text of its answer, or None."""
        self.conn.send_text(text)
        return self.answer_to(text)

    def answer_to(self, text):
        """The text of the answer to the key record text (KZ to a KZ, KA to the others, with its KC and WS),
        or None when none comes in time or the link ends. An LS meanwhile is answered with LA."""
        record_id, fields = parse(text)
        want = "KZ" if record_id == "KZ" else "KA"
        deadline = time.monotonic() + self.timeout
        while True:
            try:
                reply = self.conn.receive(deadline)
            except EOFError:
                return None
            if reply is None:
                return None
            reply_id, reply_fields = parse(reply)
            if reply_id == "LS":
                self.conn.send("LA", stamp())
            elif reply_id == "LE":
                self.conn.send("LE", stamp())
                return None
            elif reply_id == want and all(field(reply_fields, f) == field(fields, f) for f in ("KC", "WS")):
                return reply

    def end(self):
        self.conn.send("LE", stamp())
        try:
            self.conn.receive(time.monotonic() + 2)
        except EOFError:
            pass
        self.conn.sock.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("role", choices=["lock", "pms"])
    parser.add_argument("record", nargs="?")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--connect")
    parser.add_argument("--code-page", default="gbk")
    parser.add_argument("--timeout", type=float, default=30)
    parser.add_argument("--answer", action="append", default=[])
    args = parser.parse_args()

    def show(transcript, shown):
        for direction, text in transcript[shown:]:
            print(direction, text, flush=True)
        return len(transcript)

    if args.role == "pms":
        pms = PmsPeer(args.host, args.port, args.code_page, args.timeout)
        answer = pms.request(args.record) if pms.start() and args.record else None
        if answer is not None:
            pms.end()
        show(pms.transcript, 0)
        return 0 if answer is not None else 1

    connect = None
    if args.connect:
        host, _, port = args.connect.rpartition(":")
        connect = (host, int(port))
    peer = LockSystemPeer(args.code_page, args.host, args.port, connect)
    for item in args.answer:
        record_id, _, rest = item.partition("=")
        status, _, text = rest.partition(":")
        peer.answers[record_id] = (status, text)
    if connect is None:
        print("listening %s:%d" % tuple(peer.address), flush=True)
    peer.start()
    shown = 0
    try:
        while peer.thread.is_alive():
            shown = show(peer.transcript, shown)
            time.sleep(0.05)
    except KeyboardInterrupt:
        pass
    show(peer.transcript, shown)
    return 0


if __name__ == "__main__":
    sys.exit(main())
