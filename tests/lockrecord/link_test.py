#!/usr/bin/env python3
"""The real keybridge's lock-record link over loopback, with keybridge-pms and the independent PMS of
lockpeer.py: the link's start in the documented order, each key record's answer and what it leaves behind
(the card on the virtual encoder's journal, the audit row, the log), the answers that are not OK, the alive
check, a link dropped and restored (also when keybridge connects), bad records and bad peers, and an XML
request beside a lock record on the same encoder.

Usage: link_test.py BIN_DIR [TEST_CLASS...]

BIN_DIR holds the programs of the build (keybridge, keybridge-pms, virtual-encoder). Every wait has a limit
and every port is the one a program took from the system.
"""
import datetime
import os
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lockpeer  # noqa: E402

BIN = None
PATIENCE = 60  # seconds for anything to happen on a busy machine
STX, ETX = b"\x02", b"\x03"


def tomorrow(days=1):
    return (datetime.date.today() + datetime.timedelta(days=days)).strftime("%y%m%d")


def fields_of(text):
    return dict(lockpeer.parse(text)[1])


def wait_for(condition, what, limit=PATIENCE):
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError(f"not within {limit} s: {what}")
        time.sleep(0.05)


class Keybridge:
    """A home with a virtual encoder (a card dispenser) on COM1, an audit table that keeps every card, and
    the real keybridge serving it headless on ports of the system's choice. With a host, encoder 2 is a
    second virtual encoder that a real encoder-host serves."""

    def __init__(self, link_lines, sys_lines="", doorlock_lines="", host=False):
        self.home = tempfile.mkdtemp(prefix="keybridge-link-")
        self.folders = {1: os.path.join(self.home, "encoder")}
        self.host = None
        encoders = ""
        if host:
            self.folders[2] = os.path.join(self.home, "host", "encoder")
            encoders = self.start_host()
        for number in self.folders:
            self.encoder("init", number=number)
            self.encoder("set", "dispenser", "on", number=number)
        option = ("[SysOption]\r\n" + sys_lines +
                  "[DoorlockOption]\r\nPortName=COM1\r\nAppPath=" + self.folders[1] + "\r\n"
                  "SaveDoorlockRecord=1\r\nUseNativeDoorlockDb=1\r\n" + doorlock_lines + encoders + link_lines)
        with open(os.path.join(self.home, "Option.ini"), "wb") as f:
            f.write(option.encode("gbk"))
        self.run("keybridge", "--create-database", "--home", self.home)
        self.process = None
        self.xml_port = self.link_port = None

    def start_host(self):
        """encoder-host on a port of its own choice, with a key keybridge has a copy of; encoder 2's section."""
        host_home = os.path.join(self.home, "host")
        os.makedirs(host_home)
        self.run("encoder-host", "--new-key", os.path.join(host_home, "link.key"))
        shutil.copy(os.path.join(host_home, "link.key"), os.path.join(self.home, "link.key"))
        os.chmod(os.path.join(self.home, "link.key"), 0o600)
        self.host_out = open(os.path.join(host_home, "stdout.txt"), "wb")
        self.host = subprocess.Popen([os.path.join(BIN, "encoder-host"), "--home", host_home, "--port", "0",
                                      "--key", "link.key"], stdout=self.host_out, stderr=subprocess.STDOUT)

        def started():
            if self.host.poll() is not None:
                raise AssertionError("encoder-host ended")
            with open(os.path.join(host_home, "stdout.txt"), "rb") as f:
                return re.search(r"发卡器主机已经启动，端口 (\d+)", f.read().decode("utf-8"))
        port = wait_for(started, "encoder-host listens").group(1)
        return ("[Encoder2]\r\nPortName=COM1\r\nAppPath=" + self.folders[2] + "\r\nEncoderHost=127.0.0.1:" +
                port + "\r\nEncoderKeyFile=link.key\r\n")

    def run(self, program, *args, check=True):
        result = subprocess.run([os.path.join(BIN, program)] + list(args), capture_output=True, timeout=PATIENCE)
        if check and result.returncode != 0:
            raise AssertionError(f"{program} {args}: {result.returncode} {result.stdout!r} {result.stderr!r}")
        return result

    def encoder(self, *args, number=1):
        return self.run("virtual-encoder", args[0], self.folders[number], *args[1:]).stdout.decode()

    def start(self):
        self.out = open(os.path.join(self.home, "stdout.txt"), "wb")
        self.err = open(os.path.join(self.home, "stderr.txt"), "wb")
        self.process = subprocess.Popen([os.path.join(BIN, "keybridge"), "--headless", "--home", self.home,
                                         "--port", "0"], stdout=self.out, stderr=self.err)
        self.xml_port = int(self.wait_printed(r"监听地址: 0\.0\.0\.0:(\d+)").group(1))
        found = re.search(r"门锁记录链路: 监听 0\.0\.0\.0:(\d+)", self.stdout())
        self.link_port = int(found.group(1)) if found else None
        return self

    def stdout(self):
        with open(os.path.join(self.home, "stdout.txt"), "rb") as f:
            return f.read().decode("utf-8")

    def wait_printed(self, pattern):
        def printed():
            if self.process.poll() is not None:
                raise AssertionError(f"keybridge ended ({self.process.returncode}): {self.stdout()}")
            return re.search(pattern, self.stdout())
        return wait_for(printed, f"keybridge prints {pattern}")

    def stop(self):
        if self.process is None:
            return None
        self.process.send_signal(signal.SIGTERM)
        code = self.process.wait(PATIENCE)
        self.process = None
        self.out.close()
        self.err.close()
        return code

    def close(self):
        if self.process is not None:
            self.process.kill()
            self.process.wait(PATIENCE)
            self.out.close()
            self.err.close()
        if self.host is not None:
            self.host.kill()
            self.host.wait(PATIENCE)
            self.host_out.close()
        shutil.rmtree(self.home, ignore_errors=True)

    def log(self):
        """Today's log entries without their time stamps."""
        entries = []
        for name in sorted(os.listdir(self.home)):
            if name.endswith(".LOG"):
                with open(os.path.join(self.home, name), "rb") as f:
                    text = f.read().decode("gbk", errors="replace")
                entries += [line[20:] for line in text.split("\r\n") if re.match(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ", line)]
        return entries

    def wait_logged(self, part):
        return wait_for(lambda: [e for e in self.log() if part in e], f"the log shows {part!r}")

    def journal(self, number=1):
        with open(os.path.join(self.folders[number], "journal.txt"), encoding="utf-8") as f:
            return [line.rstrip("\n").split("|") for line in f]

    def calls(self, name, number=1):
        return [entry for entry in self.journal(number) if entry[1] == name]

    def rows(self):
        with sqlite3.connect(os.path.join(self.home, "Client.mdb")) as db:
            return db.execute("select RegisterId, CardNo, RoomNo, IsCopy, GuestName, LastCheckInTime "
                              "from T_IssueCardRecord").fetchall()

    def pms(self, *args):
        """keybridge-pms against the link: exit status and standard output."""
        result = self.run("keybridge-pms", "--port", str(self.link_port), *args, check=False)
        return result.returncode, result.stdout.decode("utf-8")

    def peer(self, code_page="gbk"):
        return lockpeer.PmsPeer("127.0.0.1", self.link_port, code_page, timeout=PATIENCE)

    def linked_peer(self, code_page="gbk"):
        peer = self.peer(code_page)
        if not peer.start():
            raise AssertionError(f"the link did not come up: {peer.transcript}")
        return peer

    def xml(self, document):
        """One XML request on a fresh connection: the answer without its NUL."""
        with socket.create_connection(("127.0.0.1", self.xml_port), timeout=PATIENCE) as sock:
            sock.sendall(document.encode("utf-8") + b"\0")
            data = b""
            while not data.endswith(b"\0"):
                chunk = sock.recv(4096)
                if not chunk:
                    break
                data += chunk
        return data.rstrip(b"\0").decode("utf-8")


LISTEN = "[LockLink]\r\nMode=listen\r\nPort=0\r\n"


class LinkCase(unittest.TestCase):
    link_lines = LISTEN
    sys_lines = ""
    doorlock_lines = ""
    host = False

    def setUp(self):
        self.kb = Keybridge(self.link_lines, self.sys_lines, self.doorlock_lines, self.host)
        self.addCleanup(self.kb.close)
        self.peers = []

    def tearDown(self):
        for peer in self.peers:
            try:
                peer.conn.sock.close()
            except OSError:
                pass

    def linked(self, code_page="gbk"):
        peer = self.kb.linked_peer(code_page)
        self.peers.append(peer)
        return peer

    def assertAnswer(self, answer, record_id, expected):
        """The answer's fields, DA and TI aside, as expected, in the documented order."""
        self.assertIsNotNone(answer, "no answer")
        rid, fields = lockpeer.parse(answer)
        self.assertEqual(rid, record_id, answer)
        got = [(f, v) for f, v in fields if f not in ("DA", "TI")]
        self.assertEqual(got, expected, answer)
        self.assertEqual([f for f, _ in fields][-2:], ["DA", "TI"], answer)
        self.assertRegex(fields_of(answer)["DA"], r"^\d{6}$")


class ListenTest(LinkCase):
    host = True

    def test_the_link_starts_in_the_documented_order_and_keys_are_made_read_and_deleted(self):
        self.kb.start()
        self.assertEqual(self.kb.stop(), 0)  # a start and a stop without any PMS
        self.kb.start()
        self.assertIn("门锁记录链路: 监听 0.0.0.0:%d" % self.kb.link_port, self.kb.stdout())
        peer = self.linked()
        received = [t for d, t in peer.transcript if d == "<"]
        self.assertEqual([t[:2] for t in received], ["LD", "LR", "LR", "LR", "LR", "LA"])
        ld = fields_of(received[0])
        self.assertEqual((ld["IF"], ld["V#"]), ("DL", "1.0.0"))
        self.assertEqual(peer.description, lockpeer.LOCK_RECORD_TYPES)
        self.kb.wait_printed(r"门锁记录链路已建立（PMS 127\.0\.0\.1）")

        # The same records through encoder 1 (the library in keybridge) and encoder 2 (behind encoder-host).
        for kc, room, floor_room, key in ((1, "215", "002015", "1215"), (2, "1316", "013016", "11316")):
            with self.subTest(encoder=kc):
                self.key_records(peer, kc, room, floor_room, key)
        peer.end()
        self.assertIn("门锁发卡器 2: 主机 127.0.0.1:", self.kb.stdout())
        kr = f"KR|KC1|WSFRONT|KTN|RN215|GD{tomorrow()}|DT11:30|GN张三|G#4711|K#1|"
        rows = self.kb.rows()

        # Every record in the day's log, a key request as an XML request is.
        log = self.kb.log()
        at = log.index("收到记录: " + kr)
        steps = ["执行操作-> 门锁记录 KR，发卡器 1，工作站 FRONT", "发卡成功,卡号为:" + rows[0][1],
                 "新建房间1215", "房间(15)发卡成功", "发送记录: KA|ASOK|CT发卡成功|KC1|WSFRONT|G#4711|",
                 "完成一次操作"]
        self.assertEqual([e[:len(s)] for e, s in zip(log[at + 1:], steps)], steps)
        start = [e for e in log if e.startswith("keybridge 1.0.0 已经启动")][-1]
        self.assertIn("门锁记录链路: 监听 0.0.0.0:%d，门锁发卡器" % self.kb.link_port, start)

    def key_records(self, peer, kc, room, floor_room, key):
        """A new key, a duplicate, a read and deletes on encoder kc: each answer's fields, the cards on the
        encoder, the audit rows."""
        rows_before = len(self.kb.rows())
        echo = [("KC", str(kc)), ("WS", "FRONT"), ("G#", "4711")]
        kr = f"KR|KC{kc}|WSFRONT|KTN|RN{room}|GD{tomorrow()}|DT11:30|GN张三|G#4711|K#1|"
        self.assertAnswer(peer.request(kr), "KA", [("AS", "OK"), ("CT", "发卡成功")] + echo)
        issued = self.kb.calls("IssueCard", kc)
        self.assertEqual(len(issued), 1)
        card = issued[0][3]  # building, floor and room in three digits, then start and end (yymmddhhnn)
        self.assertEqual(card[:9], "001" + floor_room)
        self.assertEqual(card[19:], tomorrow() + "1130")
        rows = self.kb.rows()[rows_before:]
        self.assertEqual([r[:5] for r in rows], [("4711", rows[0][1], key, 0, "张三")])
        self.assertNotEqual(rows[0][1], "0")

        # A duplicate carries the room's stored moment; the first card stays valid.
        self.assertAnswer(peer.request(f"KR|KC{kc}|WSFRONT|KTD|RN{room}|GD{tomorrow(2)}|G#4711|K#1|"), "KA",
                          [("AS", "OK"), ("CT", "发卡成功")] + echo)
        rows = self.kb.rows()[rows_before:]
        self.assertEqual((rows[1][2], rows[1][3], rows[1][5]), (key, 1, rows[0][5]))
        self.assertEqual(self.kb.calls("IssueCard", kc)[1][3][9:19], card[9:19])

        # The read gives what the card holds: room, first day, departure day and time.
        self.assertAnswer(peer.request(f"KZ|KC{kc}|WSFRONT|"), "KZ",
                          [("AS", "OK"), ("CT", "读卡成功"), ("KC", str(kc)), ("WS", "FRONT"), ("RN", room),
                           ("GA", card[9:15]), ("GD", tomorrow(2)), ("DT", "12:00")])
        # A delete of another room leaves the card; one of its room erases it.
        self.assertAnswer(peer.request(f"KD|KC{kc}|WSFRONT|RN316|G#4711|"), "KA",
                          [("AS", "UR"), ("CT", "发卡器上的卡不是 316 房的")] + echo)
        self.assertEqual(self.kb.calls("CancelCard", kc), [])
        self.assertAnswer(peer.request(f"KD|KC{kc}|WSFRONT|RN{room}|G#4711|"), "KA",
                          [("AS", "OK"), ("CT", "注销卡成功")] + echo)
        self.assertEqual(len(self.kb.calls("CancelCard", kc)), 1)
        self.assertIn("blank", self.kb.encoder("show", number=kc))

    def test_keybridge_pms_tries_each_record_by_hand(self):
        self.kb.start()
        cases = [
            (["new", "--room", "1215", "--departure", (datetime.date.today() + datetime.timedelta(days=2)).isoformat(),
              "--guest", "億万", "--reservation", "77"], 0, "← KA|ASOK|CT发卡成功|KC1|WSPMS1|G#77|"),
            (["duplicate", "--room", "1215", "--departure", (datetime.date.today() + datetime.timedelta(days=1)).isoformat(),
              "--departure-time", "10:00"], 0, "← KA|ASOK|CT发卡成功|KC1|WSPMS1|"),
            (["read"], 0, "← KZ|ASOK|CT读卡成功|KC1|WSPMS1|RN1215|"),
            (["delete"], 0, "← KA|ASOK|CT注销卡成功|KC1|WSPMS1|"),
            (["--encoder", "9", "read"], 1, "← KZ|ASUR|CT没有发卡器 9|KC9|WSPMS1|"),
            (["send", "KM|KC1|WS1|G#42|"], 1, "← KA|ASUR|CT离线门锁系统不能修改钥匙|KC1|WS1|G#42|"),
        ]
        for args, status, line in cases:
            with self.subTest(args=args):
                code, out = self.kb.pms(*args)
                self.assertEqual(code, status, out)
                self.assertIn(line, out)
        # GBK's 億 holds the bar's byte: the name arrives whole.
        self.assertEqual(self.kb.rows()[0][4], "億万")

    def test_answers_that_are_not_ok(self):
        self.kb.start()
        peer = self.linked()
        past = (datetime.date.today() - datetime.timedelta(days=1)).strftime("%y%m%d")
        cases = [
            (f"KR|KC9|WSA|KTN|RN215|GD{tomorrow()}|", "UR", "没有发卡器 9"),
            (f"KR|KC1|WSA|KTN|RN215|GD{past}|", "UR", "离店时间已过，卡打不开门"),
            (f"KR|KC1|WSA|KTN|RN21|GD{tomorrow()}|", "UR", "房号 21 不符合房号格式"),
            (f"KR|KC1|WSA|KTO|RN215|GD{tomorrow()}|", "UR", "不能制作一次性钥匙"),
            (f"KR|WSA|KTN|RN215|GD{tomorrow()}|", "UR", "缺少字段 KC"),
            ("KM|KC1|WSA|G#42|RO215|", "UR", "离线门锁系统不能修改钥匙"),
            ("KZ|KC01|WSA|", "RY", "读卡失败，请检查卡后重试"),  # the dispenser's blank card
        ]
        for record, status, text in cases:
            with self.subTest(record=record):
                answer = peer.request(record)
                self.assertIsNotNone(answer)
                self.assertEqual((fields_of(answer)["AS"], fields_of(answer)["CT"]), (status, text), answer)
                self.assertEqual(fields_of(answer).get("WS"), "A")
        self.assertEqual(self.kb.calls("IssueCard"), [], "nothing was written for a request that is not right")
        self.assertEqual(self.kb.rows(), [])

        # A serial fault: retry, with the failed write in the audit table.
        self.kb.encoder("fault", "serial")
        answer = peer.request(f"KR|KC1|WSA|KTN|RN215|GD{tomorrow()}|")
        self.assertEqual((fields_of(answer)["AS"], fields_of(answer)["CT"]), ("RY", "发卡失败，请检查卡后重试"))
        self.assertEqual([r[1] for r in self.kb.rows()], ["0"])
        self.kb.encoder("fault", "none")
        answer = peer.request(f"KR|KC1|WSA|KTN|RN215|GD{tomorrow()}|")
        self.assertEqual(fields_of(answer)["AS"], "OK", answer)

    def test_an_answer_whose_link_broke_goes_out_on_the_next(self):
        self.kb.encoder("set", "delay-ms", "1500")
        self.kb.start()
        first = self.linked()
        kr = f"KR|KC1|WSA|KTN|RN215|GD{tomorrow()}|G#1|"
        first.conn.send_text(kr)
        self.kb.wait_logged("执行操作-> 门锁记录 KR")
        first.conn.sock.close()
        self.kb.wait_logged("应答暂存")
        second = self.linked()
        self.assertAnswer(second.answer_to(kr), "KA",
                          [("AS", "OK"), ("CT", "发卡成功"), ("KC", "1"), ("WS", "A"), ("G#", "1")])

    def test_a_new_connection_takes_the_link_over_once_it_speaks(self):
        self.kb.start()
        first = self.linked()
        # One that connects and goes again leaves the link alone.
        socket.create_connection(("127.0.0.1", self.kb.link_port), timeout=PATIENCE).close()
        self.assertIsNotNone(first.request("KZ|KC1|WSA|"))
        second = self.linked()
        self.kb.wait_logged("的新连接取代了 127.0.0.1 的门锁记录连接")
        with self.assertRaises(EOFError):
            while first.conn.receive(time.monotonic() + PATIENCE) is not None:
                pass
        self.assertIsNotNone(second.request("KZ|KC1|WSB|"))

    def test_a_stop_ends_the_link_with_le(self):
        self.kb.start()
        peer = self.linked()
        self.kb.process.send_signal(signal.SIGTERM)
        text = peer.conn.receive(time.monotonic() + PATIENCE)
        self.assertTrue(text and text.startswith("LE|"), text)
        peer.conn.send("LE", lockpeer.stamp())
        self.assertEqual(self.kb.process.wait(PATIENCE), 0)
        self.kb.process = None
        self.assertIn("PMS 应答了 LE，门锁记录链路已结束", self.kb.log())


def answers(peer, count):
    """The next count answers (KA, KZ) on the peer's link, in the order they came; LS is answered with LA."""
    got, deadline = [], time.monotonic() + PATIENCE
    while len(got) < count:
        text = peer.conn.receive(deadline)
        if text is None:
            raise AssertionError(f"{len(got)} of {count} answers came: {peer.transcript}")
        if text.startswith("LS|"):
            peer.conn.send("LA", lockpeer.stamp())
        elif text[:2] in ("KA", "KZ"):
            got.append(text)
    return got


class BusyTest(LinkCase):
    """Encoder 1 stalls in a write beyond its limit, while encoder 2 (behind encoder-host) serves on."""
    link_lines = LISTEN + "AnswerSeconds=1\r\n"
    doorlock_lines = "DeviceTimeoutSeconds=1\r\n"
    host = True

    def test_a_late_write_is_retry_a_busy_encoder_is_busy_and_the_other_encoder_serves_on(self):
        self.kb.encoder("set", "delay-ms", "6000")
        self.kb.start()
        peer = self.linked()
        for ws, room in (("A", "215"), ("B", "316")):
            peer.conn.send_text(f"KR|KC1|WS{ws}|KTN|RN{room}|GD{tomorrow()}|")
        first = answers(peer, 2)
        # Whichever reached the encoder first ran past its limit (retry: the card may be written); the other
        # found the encoder still busy with it.
        by_status = {fields_of(a)["AS"]: a for a in first}
        self.assertEqual(sorted(by_status), ["BY", "RY"], first)
        self.assertEqual(fields_of(by_status["RY"])["CT"], "发卡器没有及时应答")
        self.assertEqual(fields_of(by_status["BY"])["CT"], "发卡器忙，请稍后再试")

        # Encoder 2 serves while encoder 1's write goes on.
        peer.conn.send_text("KZ|KC2|WSC|")
        self.assertEqual(fields_of(answers(peer, 1)[0])["WS"], "C")
        late_line = "的卡在应答发卡失败之后写成，卡号为:"
        self.assertEqual([e for e in self.kb.log() if late_line in e], [], "encoder 1 was still writing")

        # The late write is recorded once it returns: its card, its audit row.
        line = self.kb.wait_logged(late_line)[0]
        card_no = line.split(":")[-1]
        late_room = "1215" if fields_of(by_status["RY"])["WS"] == "A" else "1316"
        self.assertIn((card_no, late_room), [(r[1], r[2]) for r in self.kb.rows()])
        self.assertEqual(len(self.kb.calls("IssueCard")), 1)


    def test_a_turn_not_had_within_answer_seconds_is_busy(self):
        self.kb.encoder("set", "delay-ms", "3000", number=2)  # within encoder 2's limit, beyond AnswerSeconds
        self.kb.start()
        peer = self.linked()
        for ws, room in (("A", "215"), ("B", "316")):
            peer.conn.send_text(f"KR|KC2|WS{ws}|KTN|RN{room}|GD{tomorrow()}|")
        got = answers(peer, 2)
        # The one that waited for the turn is answered first, when AnswerSeconds has passed.
        self.assertEqual([(fields_of(a)["AS"], fields_of(a)["CT"]) for a in got],
                         [("BY", "发卡器忙，请稍后再试"), ("OK", "发卡成功")])
        self.assertEqual(len(self.kb.calls("IssueCard", 2)), 1)


class AliveTest(LinkCase):
    link_lines = LISTEN + "AliveSeconds=1\r\n"

    def test_the_alive_check_is_answered_and_the_link_stays(self):
        self.kb.start()
        peer = self.linked()
        for _ in range(2):
            text = peer.conn.receive(time.monotonic() + PATIENCE)
            self.assertTrue(text and text.startswith("LS|"), text)
            self.assertRegex(text, r"^LS\|DA\d{6}\|TI\d{6}\|$")
            peer.conn.send("LA", lockpeer.stamp())
        self.assertAnswer(peer.request("KZ|KC1|WSA|"), "KZ",
                          [("AS", "RY"), ("CT", "读卡失败，请检查卡后重试"), ("KC", "1"), ("WS", "A")])
        self.assertNotIn("门锁记录链路已断开", self.kb.log())


class SettingsTest(LinkCase):
    def check(self):
        result = self.kb.run("keybridge", "--check", "--home", self.kb.home, check=False)
        return result.returncode, result.stdout.decode("utf-8"), result.stderr.decode("utf-8")

    def test_check_and_the_status_lines_show_the_link(self):
        code, out, _ = self.check()
        self.assertEqual(code, 0, out)
        self.assertIn("门锁记录链路: 监听 0.0.0.0:0（--check 不启动监听）", out.splitlines())

    def test_without_the_section_nothing_is_said_of_a_link(self):
        self.kb = Keybridge("")
        self.addCleanup(self.kb.close)
        code, out, _ = self.check()
        self.assertEqual(code, 0, out)
        self.kb.start()
        self.assertEqual(self.kb.stop(), 0)
        for text in (out, self.kb.stdout(), "\n".join(self.kb.log())):
            self.assertNotIn("门锁记录", text)

    def test_settings_that_cannot_be_used_keep_the_link_alone_from_starting(self):
        self.kb = Keybridge("[LockLink]\r\nMode=server\r\n")
        self.addCleanup(self.kb.close)
        code, out, err = self.check()
        self.assertEqual(code, 1)
        line = "门锁记录链路没有启动: Option.ini [LockLink] Mode=server 既不是 listen 也不是 connect"
        self.assertIn(line, out.splitlines())
        self.assertIn("警告: " + line, err)
        self.kb.start()  # and serves XML
        self.assertIn(line, self.kb.stdout())
        self.assertIn("200", self.kb.xml('<DoorRequest type="EraseCard"></DoorRequest>'))


class BadPeerTest(LinkCase):
    sys_lines = "RequestTimeoutSeconds=2\r\n"

    def test_bad_records_are_dropped_with_a_line_and_the_link_goes_on(self):
        self.kb.start()
        peer = self.linked()
        cases = [
            ("bytes outside a record", b"xy" + STX + b"ZZ|" + ETX, "记录之外的 2 个字节已丢弃"),
            ("no ETX before the next STX", STX + b"KR|KC1|WSA|" + STX + b"ZZ|" + ETX,
             "记录没有 ETX 就来了下一个 STX，已丢弃: KR|KC1|WSA|"),
            ("an oversize record", STX + b"A" * 20000 + ETX, "记录超过 16384 个字节仍没有 ETX"),
            ("a control byte", STX + b"KZ|KC1|\rWSA|" + ETX, "是控制字符 0x0D，已丢弃"),
            ("an unknown record", STX + b"ZZ|AB1|" + ETX, "不处理的记录 ZZ，已忽略"),
            ("not of the record form", STX + b"KZ|KC1" + ETX, "收到的记录无法读取"),
            ("not text in the code page", STX + b"KZ|KC1|WS\xff\xff|" + ETX, "收到的记录无法读取"),
        ]
        for what, data, line in cases:
            with self.subTest(what):
                peer.conn.send_bytes(data)
                self.kb.wait_logged(line)
                answer = peer.request("KZ|KC1|WSB|")  # the link goes on
                self.assertIsNotNone(answer, what)

        # A key record that cannot be read is still answered; unknown fields and any order are fine.
        peer.conn.send_bytes(STX + b"KR|KC1|WSA|RN\xff\xff|" + ETX)
        self.assertAnswer(peer.answer_to("KR|KC1|WSA|"), "KA",
                          [("AS", "UR"), ("CT", "记录格式不对"), ("KC", "1"), ("WS", "A")])
        answer = peer.request(f"KR|GD{tomorrow()}|XXwhatever|RN215|KTN|WSC|KC1|")
        self.assertEqual(fields_of(answer)["AS"], "OK", answer)
        self.kb.wait_logged("记录 KR 中未使用的字段: XX")
        self.assertEqual(len(self.kb.calls("IssueCard")), 1)

    def test_data_records_before_the_link_is_up_are_ignored_and_a_silent_peer_is_called(self):
        self.kb.start()
        with socket.create_connection(("127.0.0.1", self.kb.link_port), timeout=PATIENCE) as sock:
            conn = lockpeer.Connection(sock, "gbk", [])
            conn.send_text("KZ|KC1|WSA|")
            self.kb.wait_logged("门锁记录链路尚未建立，记录 KZ 已忽略")
            text = conn.receive(time.monotonic() + PATIENCE)  # keybridge calls after 3 s of silence
            self.assertTrue(text and text.startswith("LS|"), text)
        self.assertEqual(self.kb.calls("ReadCard"), [])

    def test_a_record_begun_and_never_ended_ends_the_connection_after_the_request_limit(self):
        self.kb.start()
        peer = self.linked()
        peer.conn.send_bytes(STX + b"KZ|KC1|")
        with self.assertRaises(EOFError):
            while True:
                peer.conn.receive(time.monotonic() + PATIENCE)
        self.kb.wait_logged("的请求没有在 2 秒内收全")

    def test_a_flood_closes_the_connection(self):
        self.kb.start()
        peer = self.linked()
        peer.conn.send_bytes((STX + b"ZZ|" + ETX) * 2000)
        with self.assertRaises(EOFError):
            while True:
                peer.conn.receive(time.monotonic() + PATIENCE)
        self.kb.wait_logged("发来的记录超过每秒 100 条，门锁记录连接已关闭")
        self.assertIsNotNone(self.linked().request("KZ|KC1|WSA|"))


class SharedLimitTest(LinkCase):
    sys_lines = "MaxConnections=1\r\n"

    def test_the_link_and_the_xml_requests_share_max_connections(self):
        self.kb.start()
        peer = self.linked()
        self.assertIsNotNone(peer.request("KZ|KC1|WSA|"))  # its records handled: the link is idle
        # The one connection there may be: the idle link makes room for the PMS's XML request.
        self.assertIn("<ResultCode>500</ResultCode>", self.kb.xml('<DoorRequest type="ReadCard"></DoorRequest>'))
        self.kb.wait_logged("已有 1 个连接（[SysOption] MaxConnections），关闭空闲最久的连接 127.0.0.1，为新连接让位")
        with self.assertRaises(EOFError):
            while True:
                peer.conn.receive(time.monotonic() + PATIENCE)


class TurnsTest(LinkCase):
    def test_an_xml_request_and_a_lock_record_for_one_encoder_take_turns(self):
        delay = 700
        self.kb.encoder("set", "delay-ms", str(delay))
        self.kb.start()
        peer = self.linked()
        day = datetime.date.today() + datetime.timedelta(days=1)
        document = ('<DoorRequest type="IssueCard"><I></I><I>R1</I><I>1</I><I>3</I><I>16</I><I>李四</I>'
                    f'<I>{datetime.date.today()}</I><I>14:00</I><I>{day}</I><I>12:00</I><I>false</I></DoorRequest>')
        answers = {}
        xml = threading.Thread(target=lambda: answers.setdefault("xml", self.kb.xml(document)))
        xml.start()
        answers["record"] = peer.request(f"KR|KC1|WSA|KTN|RN215|GD{tomorrow()}|")
        xml.join(PATIENCE)
        self.assertIn("<ResultCode>200</ResultCode>", answers["xml"])
        self.assertEqual(fields_of(answers["record"])["AS"], "OK", answers["record"])
        writes = self.kb.calls("IssueCard")
        self.assertEqual(sorted(w[3][:9] for w in writes), ["001002015", "001003016"])
        moments = [datetime.datetime.strptime(w[0], "%Y-%m-%d %H:%M:%S.%f") for w in writes]
        self.assertGreaterEqual(abs((moments[1] - moments[0]).total_seconds()) * 1000, delay * 0.9)
        self.assertEqual(sorted(r[2] for r in self.kb.rows()), ["1215", "1316"])


class ConnectTest(unittest.TestCase):
    """keybridge connects to a PMS that listens, and connects again when the connection breaks."""

    def test_keybridge_connects_and_reconnects_with_a_back_off(self):
        server = socket.socket()
        self.addCleanup(server.close)
        server.bind(("127.0.0.1", 0))  # bound, not listening yet: keybridge's first tries are refused
        port = server.getsockname()[1]
        kb = Keybridge(f"[LockLink]\r\nMode=connect\r\nPmsAddress=127.0.0.1:{port}\r\nCodePage=UTF-8\r\n")
        self.addCleanup(kb.close)
        kb.start()
        self.assertIn(f"门锁记录链路: 连接 PMS 127.0.0.1:{port}", kb.stdout())
        kb.wait_logged(f"与 PMS 127.0.0.1:{port} 的连接: Connection refused，1 秒后重试")
        server.listen()
        server.settimeout(PATIENCE)
        for round in range(2):
            sock, _ = server.accept()
            peer = lockpeer.PmsPeer(None, None, "utf-8", PATIENCE, sock=sock)
            self.assertTrue(peer.start(), peer.transcript)
            kb.wait_printed(r"门锁记录链路已建立（PMS 127\.0\.0\.1）")
            answer = peer.request(f"KR|KC1|WS{round}|KTN|RN215|GD{tomorrow()}|GN张三|")
            self.assertEqual(fields_of(answer)["AS"], "OK", answer)
            sock.close()
            kb.wait_logged("门锁记录链路已断开")
        kb.wait_logged(f"与 PMS 127.0.0.1:{port} 的连接: 连接已断开")
        self.assertEqual([r[4] for r in kb.rows()], ["张三", "张三"])
        self.assertEqual(kb.stop(), 0)


def main():
    global BIN
    BIN = sys.argv[1]
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[2:])


if __name__ == "__main__":
    main()
