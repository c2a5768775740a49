#!/usr/bin/env python3
"""The layer check passes on the tree and fails, naming file and line, on each kind of fault planted in a
copy of it; and every row of its table holds: an include the row refuses, planted in a file of that row,
is found.

Usage: check_layers_test.py [ROOT]   (default: the repository this test is in)
"""
import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
SCRIPT = ROOT / "scripts" / "check-layers.py"
spec = importlib.util.spec_from_file_location("check_layers", SCRIPT)
layers = importlib.util.module_from_spec(spec)
spec.loader.exec_module(layers)


class Link:
    """A symbolic link to plant, to target (relative to the link's folder)."""

    def __init__(self, target):
        self.target = target


# A kind's folder that the list does not name, and the list with it added.
NEW_KIND = "plantedkind"
LIST_WITH_NEW_KIND = "set(KEYBRIDGE_KINDS " + " ".join(layers.kinds_of(ROOT) + [NEW_KIND]) + ")"

# Each case: the files to plant (a line appended to an existing file; a new file otherwise) and what the
# report must say. The tree's own files are the hosts, so the case follows the tree's real rows.
FAULTS = [
    # A lower layer includes a higher one.
    ("base includes host", {"base/DateTime.cpp": '#include "host/WriteLog.h"'},
     "base/DateTime.cpp:{line}: base/ may not include host/WriteLog.h"),
    ("wire includes host", {"wire/MessageFramer.cpp": '#include "host/ProcessState.h"'},
     "wire/ may not include host/ProcessState.h"),
    ("host includes a kind", {"host/Listener.cpp": '#include "doorlock/IcDoorlockUnit.h"'},
     "host/ may not include doorlock/IcDoorlockUnit.h"),
    ("client includes host", {"client/ClientRequest.cpp": '#include "host/Listener.h"'},
     "client/ may not include host/Listener.h"),
    ("the kit includes the host's window", {"gui/FormControls.cpp": '#include "host/gui/AppImages.h"'},
     "gui/ may not include host/gui/AppImages.h"),
    ("a kind's core includes its window", {"hand/HandInterface.cpp": '#include "hand/gui/HandKindWindow.h"'},
     "hand/ may not include hand/gui/HandKindWindow.h"),
    ("the encoder library includes the link", {"icdll/EncoderFolder.cpp": '#include "link/LinkCalls.h"'},
     "icdll/ may not include link/LinkCalls.h"),
    ("the encoder host includes the server", {"encoderhost/HostRun.cpp": '#include "host/WriteLog.h"'},
     "encoderhost/ may not include host/WriteLog.h"),
    ("virtual-device includes the host", {"virtualdevice/VirtualDeviceTool.cpp": '#include "host/Startup.h"'},
     "virtualdevice/ may not include host/Startup.h"),
    ("a dialog reaches for the main window",
     {"hand/gui/HandTestFormUnit.cpp": '#include "host/gui/MainFormUnit.h"'},
     "only the app layer may include host/gui/MainFormUnit.h"),
    # A kind includes another kind.
    ("a kind includes another", {"hand/HandInterface.cpp": '#include "member/MemberFolder.h"'},
     "hand/ may not include member/MemberFolder.h"),
    ("a kind's window includes another's",
     {"member/gui/MemberKindWindow.cpp": '#include "police/gui/PoliceKindWindow.h"'},
     "member/gui/ may not include police/gui/PoliceKindWindow.h"),
    ("the door lock includes a kind", {"doorlock/CardIssue.cpp": '#include "police/PoliceFolder.h"'},
     "doorlock/ may not include police/PoliceFolder.h"),
    # Includes that name the file another way.
    ("a relative include", {"host/Listener.cpp": '#include "../doorlock/CardIssue.h"'},
     "host/Listener.cpp:{line}: host/ may not include doorlock/CardIssue.h"),
    ("a relative include from a subfolder", {"host/gui/AboutFormUnit.cpp": '#include "../../hand/HandFolder.h"'},
     "host/gui/ may not include hand/HandFolder.h"),
    ("a path beside the file", {"host/Listener.cpp": '#include "gui/MainFormUnit.h"'},
     "only the app layer may include host/gui/MainFormUnit.h"),
    ("a kind's window beside its core", {"doorlock/CardIssue.cpp": '#include "gui/OptionFormUnit.h"'},
     "doorlock/ may not include doorlock/gui/OptionFormUnit.h"),
    ("an angle-bracket include of ours", {"base/StrUtils.cpp": "#include <host/WriteLog.h>"},
     "base/ may not include host/WriteLog.h"),
    ("a detour through ../", {"wire/ProtocolXml.cpp": '#include "../wire/../host/WriteLog.h"'},
     "wire/ may not include host/WriteLog.h"),
    ("a symbolic link", {"host/Shortcut.h": Link("../doorlock/CardIssue.h"),
                         "host/Listener.cpp": '#include "host/Shortcut.h"'},
     "host/ may not include doorlock/CardIssue.h"),
    ("a file outside the tree", {"host/Listener.cpp": '#include "../../outside.h"'},
     "outside the tree"),
    ("a file of ours that is not there", {"host/Listener.cpp": '#include "doorlock/Gone.h"'},
     '"doorlock/Gone.h" names no file of the tree'),
    ("an include through a macro", {"host/Listener.cpp": "#define KIND_HEADER <doorlock/CardIssue.h>\n"
                                                         "#include KIND_HEADER"},
     "an include the check cannot follow: KIND_HEADER"),
    ("include_next", {"base/StrUtils.cpp": '#include_next "host/WriteLog.h"'}, "base/ may not include"),
    ("spaces around the hash", {"base/DateTime.h": '  #  include "host/WriteLog.h"'}, "base/ may not include"),
    ("comments inside the directive", {"base/DateTime.h": '/**/ # /* x */ include "host/WriteLog.h" // y'},
     "base/ may not include"),
    ("a directive continued on the next line", {"base/DateTime.h": '#\\\ninclude "host/WriteLog.h"'},
     "base/DateTime.h:{line}: base/ may not include"),
    ("a file of another suffix", {"host/Rows.inc": '#include "doorlock/CardIssue.h"',
                                  "host/Listener.cpp": '#include "host/Rows.inc"'},
     "host/Rows.inc:1: host/ may not include doorlock/CardIssue.h"),
    ("an included file of no source suffix", {"host/Rows.txt": '#include "doorlock/CardIssue.h"',
                                              "host/Listener.cpp": '#include "host/Rows.txt"'},
     "host/Rows.txt:1: host/ may not include doorlock/CardIssue.h"),
    # Folders.
    ("an unknown top-level folder", {"newpart/Thing.cpp": '#include "base/Os.h"'},
     "newpart/: a top-level folder without a row"),
    ("an unknown folder without sources", {"notes/Plan.txt": "later"}, "notes/: a top-level folder without a row"),
    ("a source in a folder without code", {"docs/Sample.cpp": '#include "base/Os.h"'},
     "docs/Sample.cpp: a source in docs/, which holds no code"),
    ("a source at the top", {"Stray.cpp": "int x;"}, "Stray.cpp: a source outside every layer's folder"),
    ("a kind's folder that is not in the list", {f"{NEW_KIND}/Interface.cpp": '#include "host/InterfaceKind.h"'},
     f"{NEW_KIND}/: a top-level folder without a row"),
    ("a kind in the list without a folder", {"app/KindList.cmake": LIST_WITH_NEW_KIND},
     f"the kind '{NEW_KIND}' is no folder of its own"),
    ("a listed kind includes another",
     {"app/KindList.cmake": LIST_WITH_NEW_KIND,
      f"{NEW_KIND}/Interface.cpp": '#include "host/InterfaceKind.h"\n#include "member/MemberFolder.h"'},
     f"{NEW_KIND}/Interface.cpp:2: {NEW_KIND}/ may not include member/MemberFolder.h"),
    ("no list of kinds", {"app/KindList.cmake": None}, "cannot read the list of kinds"),
    # Qt outside the gui folders.
    ("Qt in the host", {"host/Listener.cpp": "#include <QString>"}, "Qt header <QString> outside a gui folder"),
    ("Qt by its module path", {"base/StrUtils.cpp": "#include <QtCore/QString>"}, "Qt header <QtCore/QString>"),
    ("Qt by its old name", {"hand/HandInterface.cpp": "#include <qstring.h>"}, "Qt header <qstring.h>"),
    ("Qt in a kind's core", {"doorlock/CardIssue.cpp": "#include <QDialog>"}, "Qt header <QDialog>"),
    ("Qt in the app's core", {"app/main.cpp": "#include <QApplication>"}, "Qt header <QApplication>"),
    ("Qt in a folder named gui in a core layer", {"base/gui/Helper.cpp": "#include <QWidget>"},
     "base/gui/Helper.cpp:1: Qt header <QWidget>"),
    # Windows headers outside the seam's Windows files.
    ("windows.h in the host", {"host/Listener.cpp": "#include <windows.h>"},
     "system header <windows.h> outside the seam's Windows files"),
    ("Windows.h in a POSIX file of the seam", {"base/OsPosix.cpp": "#include <Windows.h>"},
     "base/OsPosix.cpp:{line}: system header <Windows.h> outside the seam's Windows files"),
    ("a Windows header in a new POSIX file of the seam", {"base/ServicePosix.cpp": "#include <winsvc.h>"},
     "system header <winsvc.h> outside the seam's Windows files"),
    ("winsock in the link", {"link/LinkSession.cpp": "#include <winsock2.h>"}, "system header <winsock2.h>"),
    ("an API set header", {"icdll/IcdllLibrary.cpp": "#include <libloaderapi.h>"}, "<libloaderapi.h>"),
    ("a quoted Windows header", {"host/Listener.cpp": '#include "windows.h"'}, 'system header "windows.h"'),
    # POSIX headers outside the seam's POSIX files.
    ("sys/file.h in base", {"base/StateFiles.cpp": "#include <sys/file.h>"},
     "system header <sys/file.h> outside the seam's POSIX files"),
    ("poll.h in the host", {"host/Listener.cpp": "#include <poll.h>"}, "host/Listener.cpp:{line}: system header"),
    ("unistd.h in the app", {"app/main.cpp": "#include <unistd.h>"}, "system header <unistd.h>"),
    ("dlfcn.h in the encoder library", {"icdll/IcdllLibrary.cpp": "#include <dlfcn.h>"}, "<dlfcn.h>"),
    ("pthread.h in a header", {"base/DateTime.h": "#  include <pthread.h>"}, "system header <pthread.h>"),
    ("a POSIX header in a Windows file of the seam", {"base/OsWindows.cpp": "#include <unistd.h>"},
     "base/OsWindows.cpp:{line}: system header <unistd.h> outside the seam's POSIX files"),
    ("a POSIX header in a new Windows file of the seam", {"base/ServiceWindows.cpp": "#include <sys/wait.h>"},
     "system header <sys/wait.h> outside the seam's POSIX files"),
    ("a C runtime header both systems have", {"host/Listener.cpp": "#include <fcntl.h>"},
     "system header <fcntl.h> outside the operating-system seam's files"),
    # The native Windows forms: Windows' headers there, Qt and the POSIX headers not, and no core includes
    # them.
    ("Qt in the Windows kit", {"win/WinText.cpp": "#include <QString>"}, "Qt header <QString> outside a gui folder"),
    ("the Windows kit includes the Qt kit", {"win/WinText.cpp": '#include "gui/FormControls.h"'},
     "win/ may not include gui/FormControls.h"),
    ("the host includes the Windows kit", {"host/Listener.cpp": '#include "win/WinText.h"'},
     "host/ may not include win/WinText.h"),
    ("windows.h in a Qt form", {"host/gui/AboutFormUnit.cpp": "#include <windows.h>"},
     "system header <windows.h> outside the seam's Windows files and the Windows forms"),
    ("a POSIX header in the Windows kit", {"win/WinText.cpp": "#include <unistd.h>"},
     "win/WinText.cpp:{line}: system header <unistd.h> outside the seam's POSIX files"),
]

# What stays allowed: each of these planted alone leaves the check passing.
ALLOWED = [
    ("a new POSIX file of the seam", {"base/ServicePosix.cpp": "#include <unistd.h>\n#include <sys/wait.h>"}),
    ("a new Windows file of the seam", {"base/ServiceWindows.cpp": "#include <windows.h>\n#include <winsvc.h>"}),
    ("a C runtime header in a Windows file", {"base/OsWindows.cpp": "#include <sys/stat.h>"}),
    ("Windows' headers in the Windows kit", {"win/WinText.cpp": "#include <windows.h>\n#include <commctrl.h>"}),
    ("a header beside the file", {"base/StrUtils.cpp": '#include "DateTime.h"'}),
    ("a generated header", {"app/KindList.cpp": '#include "KindRows.inc"'}),
    ("a kind's window over the host's", {"hand/gui/HandKindWindow.cpp": '#include "host/gui/DeviceFolderForm.h"'}),
    ("the app includes every kind", {"app/KindList.cpp": '#include "police/gui/PoliceKindWindow.h"'}),
    ("tests include anything", {"tests/base/TempDir.cpp": "#include <QString>\n#include <sys/wait.h>\n"
                                                     '#include "host/gui/MainFormUnit.h"'}),
    ("a commented-out include", {"base/DateTime.cpp": '// #include "host/WriteLog.h"\n/* #include <QString> */'}),
    ("an include inside a raw string", {"base/DateTime.cpp": 'const char* Text = R"x(\n#include <windows.h>\n)x";'}),
    ("a listed kind with its own row",
     {"app/KindList.cmake": LIST_WITH_NEW_KIND,
      f"{NEW_KIND}/Interface.cpp": f'#include "host/InterfaceKind.h"\n#include "{NEW_KIND}/Interface.h"',
      f"{NEW_KIND}/Interface.h": "#pragma once"}),
]


class LayerCheckTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = pathlib.Path(tempfile.mkdtemp(prefix="keybridge-layers."))
        cls.tree = cls.scratch / "tree"
        for rel in layers.tree_files(ROOT):
            if (ROOT / rel).is_file():
                (cls.tree / rel).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(ROOT / rel, cls.tree / rel, follow_symlinks=False)
        (cls.scratch / "outside.h").write_text("#pragma once\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def planted(self, files):
        """Plants files into the copy; returns the line each appended text starts on and the undo."""
        saved, made, lines = {}, [], {}
        for rel, text in files.items():
            path = self.tree / rel
            if path.is_file() and not path.is_symlink():
                saved[rel] = path.read_bytes()
                if text is None:
                    path.unlink()
                    continue
                old = saved[rel].decode("utf-8", "replace")
                if rel.endswith(".cmake"):  # a changed list replaces the file
                    path.write_text(text + "\n")
                    continue
                lines[rel] = old.count("\n") + (0 if old.endswith("\n") or not old else 1) + 1
                path.write_text(old + ("" if old.endswith("\n") or not old else "\n") + text + "\n")
                continue
            parent = path.parent
            while not parent.exists():
                made.append(parent)
                parent = parent.parent
            path.parent.mkdir(parents=True, exist_ok=True)
            made.append(path)
            if isinstance(text, Link):
                os.symlink(text.target, path)
            else:
                path.write_text(text + "\n")
                lines[rel] = 1

        def undo():
            for path in reversed(made):
                path.rmdir() if path.is_dir() and not path.is_symlink() else path.unlink()
            for rel, data in saved.items():
                (self.tree / rel).write_bytes(data)

        return lines, undo

    def faults_with(self, files):
        lines, undo = self.planted(files)
        try:
            return lines, layers.check(self.tree)
        finally:
            undo()

    def test_the_tree_passes(self):
        run = subprocess.run([sys.executable, str(SCRIPT), str(ROOT)], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(layers.check(self.tree), [])

    def test_each_planted_fault_is_found_with_its_file_and_line(self):
        for name, files, expect in FAULTS:
            with self.subTest(name):
                lines, faults = self.faults_with(files)
                host = next(rel for rel in files if rel in lines) if lines else ""
                expect = expect.format(line=lines.get(host, 0))
                self.assertTrue(any(expect in f for f in faults), f"expected '{expect}' in {faults}")
        self.assertEqual(layers.check(self.tree), [], "the copy is not back to the tree")

    def test_what_the_layers_allow_passes(self):
        for name, files in ALLOWED:
            with self.subTest(name):
                self.assertEqual(self.faults_with(files)[1], [])

    def test_every_row_refuses_what_it_does_not_name(self):
        table = layers.rules(layers.kinds_of(self.tree))
        files = layers.tree_files(self.tree)
        headers = {}  # folder -> one header of it
        for rel in files:
            folder = layers.folder_of(rel, table)
            if rel.endswith(".h") and folder and rel not in layers.APP_ONLY:
                headers.setdefault(folder, rel)
        for folder, row in sorted(table.items()):
            with self.subTest(folder):
                host = next((rel for rel in files if rel.endswith(".cpp") and
                             layers.folder_of(rel, table) == folder), f"{folder}/Planted.cpp")
                if not row.code:  # any source at all
                    faults = self.faults_with({host: '#include "base/Os.h"'})[1]
                    self.assertIn(f"{host}: a source in {folder}/, which holds no code", faults)
                    continue
                if row.includes is layers.ANY:
                    refused = {'"../' + "../" * host.count("/") + 'outside.h"': "outside the tree"}
                else:  # a header of every folder it does not name, one include each
                    refused = {f'"{headers[f]}"': f"{folder}/ may not include {headers[f]}"
                               for f in sorted(headers) if f not in row.includes}
                if not row.qt:
                    refused["<QWidget>"] = "Qt header <QWidget> outside a gui folder"
                if not row.system:
                    refused["<unistd.h>"] = "system header <unistd.h>"
                if not row.system and not row.windows:
                    refused["<commctrl.h>"] = "system header <commctrl.h>"
                lines, undo = self.planted({host: "\n".join(f"#include {name}" for name in refused)})
                try:
                    faults = layers.check(self.tree)
                finally:
                    undo()
                for i, expect in enumerate(refused.values()):
                    where = f"{host}:{lines[host] + i}: "
                    self.assertTrue(any(f.startswith(where) and expect in f for f in faults),
                                    f"expected '{where}{expect}' in {faults}")

    def test_the_command_fails_on_a_fault(self):
        lines, undo = self.planted({"host/Listener.cpp": '#include "../doorlock/CardIssue.h"'})
        try:
            run = subprocess.run([sys.executable, str(SCRIPT), str(self.tree)], capture_output=True, text=True)
        finally:
            undo()
        self.assertEqual(run.returncode, 1)
        self.assertIn(f"host/Listener.cpp:{lines['host/Listener.cpp']}: host/ may not include doorlock/CardIssue.h",
                      run.stdout)
        self.assertIn("1 fault(s)", run.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
