#!/usr/bin/env python3
"""keybridge-pms, the real program, against the independent lock-system peer of lockpeer.py over loopback:
the link start in the documented order, each key record's fields, the exit status of each answer, the
limits, the alive check, the code pages, and keybridge-pms listening for a lock system that connects.

Usage: pms_tool_test.py KEYBRIDGE_PMS
"""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lockpeer  # noqa: E402

PROGRAM = None
LIMIT = 60  # seconds any one run of the program may take on a busy machine


def fields_of(text):
    return dict(lockpeer.parse(text)[1])


class PmsToolTest(unittest.TestCase):
    def setUp(self):
        self.peers = []

    def tearDown(self):
        for peer in self.peers:
            peer.stop()
            self.assertEqual(peer.errors, [])

    def peer(self, code_page="gbk", **script):
        peer = lockpeer.LockSystemPeer(code_page)
        for name, value in script.items():
            setattr(peer, name, value)
        self.peers.append(peer.start())
        return peer

    def run_pms(self, peer, *args, code_page=None):
        command = [PROGRAM, "--port", str(peer.address[1])]
        if code_page:
            command += ["--code-page", code_page]
        result = subprocess.run(command + list(args), capture_output=True, timeout=LIMIT)
        return result.returncode, result.stdout.decode("utf-8"), result.stderr.decode("utf-8")

    def texts(self, peer, direction):
        return [text for d, text in peer.transcript if d == direction]

    def test_a_new_key_over_a_link_started_in_the_documented_order(self):
        peer = self.peer(answers={"KR": ("OK", "发卡成功")})
        status, out, err = self.run_pms(peer, "--encoder", "2", "--workstation", "FRONT1", "new", "--room", "215",
                                        "--departure", "2025-03-09", "--departure-time", "11:30", "--guest",
                                        "张三", "--reservation", "4711")
        self.assertEqual(status, 0, err)
        self.assertTrue(peer.closed.wait(LIMIT))
        received = self.texts(peer, "<")
        # The PMS starts, answers the description with LA, sends the key record, and ends.
        self.assertEqual([t[:2] for t in received], ["LS", "LA", "KR", "LE"])
        self.assertEqual([t[:2] for t in self.texts(peer, ">")], ["LD", "LR", "LR", "LR", "LR", "LA", "KA", "LE"])
        kr = fields_of(received[2])
        for fid in ("DA", "TI"):
            self.assertRegex(kr.pop(fid), r"^\d{6}$")
        self.assertEqual(kr, {"KC": "2", "WS": "FRONT1", "KT": "N", "RN": "215", "GD": "250309", "DT": "11:30",
                              "GN": "张三", "G#": "4711", "K#": "1"})
        self.assertRegex(fields_of(received[0])["DA"], r"^\d{6}$")
        # Every record that went either way is printed, in order.
        lines = out.splitlines()
        self.assertEqual([line[:4] for line in lines],
                         ["→ LS", "← LD", "← LR", "← LR", "← LR", "← LR", "← LA", "→ LA", "→ KR", "← KA", "→ LE",
                          "← LE"])
        self.assertIn("← KA|ASOK|CT发卡成功|KC2|WSFRONT1|G#4711|", out)
        self.assertEqual(peer.ignored, [])

    def test_the_other_key_records(self):
        peer = self.peer()
        cases = [
            (["duplicate", "--room", "1215", "--departure", "2025-12-31"],
             {"KC": "1", "WS": "PMS1", "KT": "D", "RN": "1215", "GD": "251231", "K#": "1"}),
            (["read"], {"KC": "1", "WS": "PMS1"}),
            (["delete", "--room", "215", "--reservation", "9"], {"KC": "1", "WS": "PMS1", "RN": "215", "G#": "9"}),
            (["delete"], {"KC": "1", "WS": "PMS1"}),
            (["send", "KM|KC3|WS9|G#42|ROx|"], {"KC": "3", "WS": "9", "G#": "42", "RO": "x"}),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                before = len(peer.requests)
                status, out, err = self.run_pms(peer, *args)
                self.assertEqual(status, 0, err)
                record_id, fields = peer.requests[before]
                self.assertEqual(record_id, {"duplicate": "KR", "read": "KZ", "delete": "KD", "send": "KM"}[args[0]])
                got = dict(fields)
                if args[0] != "send":
                    self.assertRegex(got.pop("DA"), r"^\d{6}$")
                    self.assertRegex(got.pop("TI"), r"^\d{6}$")
                self.assertEqual(got, expected)
        # A read's answer is a KZ that carries the card; it is printed as it came.
        status, out, _ = self.run_pms(peer, "read")
        self.assertEqual(status, 0)
        self.assertRegex(out, r"← KZ\|ASOK\|CTdone\|KC1\|WSPMS1\|RN215\|GA250307\|GD250309\|DT12:00\|DA\d{6}\|")

    def test_each_answer_status_has_its_exit_status(self):
        peer = self.peer()
        for status_code, exit_status in [("OK", 0), ("UR", 1), ("BY", 2), ("RY", 3), ("DE", 4), ("DN", 5),
                                         ("NA", 6), ("XX", 7)]:
            with self.subTest(status=status_code):
                peer.answers["KZ"] = (status_code, "text")
                status, out, err = self.run_pms(peer, "read")
                self.assertEqual(status, exit_status, out + err)
        peer.answers["KZ"] = lambda record_id, fields: [("send", "KZ", [("CT", "no status"), ("KC", "1"),
                                                                          ("WS", "PMS1")])]
        self.assertEqual(self.run_pms(peer, "read")[0], 7)

    def test_an_answer_for_another_workstation_is_not_ours(self):
        def two_answers(record_id, fields):
            answer = lockpeer.LockSystemPeer.answer_fields(record_id, fields, "OK", "ours")
            other = [(f, "OTHER" if f == "WS" else v) for f, v in answer]
            return [("send", "KA", [("AS", "UR"), ("CT", "theirs")] + other[2:]), ("send", "KA", answer)]

        peer = self.peer(answers={"KR": two_answers})
        status, out, err = self.run_pms(peer, "new", "--room", "215", "--departure", "2025-03-09")
        self.assertEqual(status, 0, out + err)

    def test_no_answer_within_the_limit(self):
        def answer_late(record_id, fields):
            return [("wait", 3), ("send", "KA", lockpeer.LockSystemPeer.answer_fields(record_id, fields, "OK", ""))]

        cases = [
            ("a lock system that never describes the link", {"describe": False}, "没有在 1 秒内完成链路的开始"),
            ("no answer", {"answers": {"KZ": None}}, "没有在 1 秒内应答"),
            ("an answer after the limit", {"answers": {"KZ": answer_late}}, "没有在 1 秒内应答"),
            ("the connection closed", {"answers": {"KZ": lambda r, f: [("close",)]}}, "连接在应答之前断开"),
            ("the link ended", {"answers": {"KZ": lambda r, f: [("send", "LE", lockpeer.stamp())]}},
             "结束了链路，没有应答"),
        ]
        for case, script, message in cases:
            with self.subTest(case=case):
                peer = self.peer(**script)
                status, out, err = self.run_pms(peer, "--timeout", "1", "read")
                self.assertEqual(status, 8, out + err)
                self.assertIn(message, err)
        # Nobody listening at all.
        peer = self.peers[-1]
        peer.stop()
        self.peers.pop()
        status, _, err = self.run_pms(peer, "--timeout", "5", "read")
        self.assertEqual(status, 8)
        self.assertIn("无法连接", err)

    def test_the_alive_check_is_answered_while_waiting(self):
        peer = self.peer(alive_check=True)
        status, out, err = self.run_pms(peer, "read")
        self.assertEqual(status, 0, out + err)
        self.assertIn("← LS|", out.split("→ KZ|")[1])
        self.assertEqual([t[:2] for t in self.texts(peer, "<")], ["LS", "LA", "KZ", "LA", "LE"])

    def test_bad_bytes_from_the_lock_system_are_told_and_passed_over(self):
        peer = self.peer(before_describe=b"junk\x02LR|RIKR|FL\x01|\x03\x02XX|\x02\xff\xfe|\x03")
        status, out, err = self.run_pms(peer, "read")
        self.assertEqual(status, 0, out + err)
        self.assertIn("记录之外的 4 个字节已丢弃", err)
        self.assertIn("控制字符 0x01", err)
        self.assertIn("没有 ETX 就来了下一个 STX", err)
        self.assertIn("这条记录无法读取", err)

    def test_code_pages(self):
        # 億 is 83 7C in GBK: its second byte is the bar, so the fields are split after decoding.
        for code_page, option in [("gbk", None), ("utf-8", "UTF-8")]:
            with self.subTest(code_page=code_page):
                peer = self.peer(code_page, answers={"KR": ("OK", "发卡成功")})
                status, out, err = self.run_pms(peer, "new", "--room", "215", "--departure", "2025-03-09",
                                                "--guest", "张億", code_page=option)
                self.assertEqual(status, 0, out + err)
                self.assertEqual(dict(peer.requests[0][1])["GN"], "张億")
                self.assertIn("CT发卡成功", out)

    def test_listening_for_a_lock_system_that_connects(self):
        process = subprocess.Popen([PROGRAM, "--listen", "--port", "0", "--timeout", "30", "read"],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            first = process.stdout.readline().decode("utf-8")
            match = re.match(r"正在监听 127\.0\.0\.1:(\d+)$", first.strip())
            self.assertIsNotNone(match, first)
            peer = lockpeer.LockSystemPeer(connect=("127.0.0.1", int(match.group(1))))
            self.peers.append(peer.start())
            out, err = process.communicate(timeout=LIMIT)
            self.assertEqual(process.returncode, 0, err.decode("utf-8"))
            self.assertTrue(peer.closed.wait(LIMIT))
            self.assertEqual([t[:2] for t in self.texts(peer, "<")], ["LS", "LA", "KZ", "LE"])
        finally:
            process.kill()
            process.wait()

    def test_a_lock_system_that_calls_first_is_answered(self):
        # keybridge-pms says LS at once; a lock system that sent its own LS meanwhile gets LA for it.
        peer = self.peer(listen_first=0)
        status, out, err = self.run_pms(peer, "read")
        self.assertEqual(status, 0, out + err)

    def test_command_lines(self):
        cases = [
            (["--help"], 0, "用法: keybridge-pms"),
            (["--version"], 0, "keybridge-pms "),
            ([], 9, "缺少命令"),
            (["fly"], 9, "不认识的命令 'fly'"),
            (["new", "--departure", "2025-03-09"], 9, "new 需要 --room"),
            (["new", "--room", "215"], 9, "new 需要 --departure"),
            (["new", "--room", "215", "--departure", "09.03.2025"], 9, "yyyy-mm-dd"),
            (["new", "--room", "215", "--departure", "2025-03-09", "--departure-time", "25:00"], 9, "HH:MM"),
            (["new", "--room", "2|15", "--departure", "2025-03-09"], 9, "不能含有 | 或控制字符"),
            (["read", "--room", "215"], 9, "--room 不属于命令 read"),
            (["--port", "0", "read"], 9, "--port 必须是 1 到 65535"),
            (["--code-page", "big5", "read"], 9, "GBK 或 UTF-8"),
            (["send", "LS|"], 9, "只发送 KR、KD、KZ 或 KM"),
            (["send", "KR|RN1"], 9, "send 的记录不对"),
            (["send"], 9, "send 需要一条记录"),
            (["read", "extra"], 9, "多余的参数"),
        ]
        for args, expected, text in cases:
            with self.subTest(args=args):
                result = subprocess.run([PROGRAM] + args, capture_output=True, timeout=LIMIT)
                self.assertEqual(result.returncode, expected)
                self.assertIn(text, (result.stdout + result.stderr).decode("utf-8"))


class PeerTest(unittest.TestCase):
    """The PMS role of the peer, which the tests of keybridge's side use, against its lock role."""

    def test_pms_role(self):
        lock = lockpeer.LockSystemPeer("utf-8").start()
        try:
            pms = lockpeer.PmsPeer("127.0.0.1", lock.address[1], "utf-8", timeout=30)
            self.assertTrue(pms.start())
            self.assertEqual(pms.description, lockpeer.LOCK_RECORD_TYPES)
            answer = pms.request("KZ|KC1|WS2|")
            self.assertTrue(answer.startswith("KZ|ASOK|"), answer)
            pms.end()
            self.assertTrue(lock.closed.wait(LIMIT))
        finally:
            lock.stop()
        self.assertEqual(lock.errors, [])


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
