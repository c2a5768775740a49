#!/usr/bin/env python3
"""Fails on an include that goes the wrong way between the layers.

Usage: check-layers.py [ROOT]   (default: the repository this script is in)

Each folder may include only the folders its row names (its own included); Qt headers only in gui/
folders, encbench/ and tests/; the operating system's own headers (POSIX) only in the operating-system
interface's file for that system (and in tests/ and bench/). Prints one line per wrong include and exits
1 when there is any.
"""
import pathlib
import re
import sys

KINDS = ("doorlock", "hand", "member", "police")

# Folder (longest prefix wins) -> folders whose headers it may include. None: any of ours.
RULES = {
    "base": {"base"},
    "wire": {"base", "wire"},
    "icdll": {"base", "icdll"},
    "link": {"base", "icdll", "link"},
    "encoderhost": {"base", "icdll", "link", "encoderhost"},
    "host": {"base", "wire", "host"},
    "gui": {"base", "gui"},
    "host/gui": {"base", "wire", "host", "gui", "host/gui"},
    # The app layer composes the rest: it alone includes every kind (the window's parts only where the
    # program has a window).
    "app": None,
    "client": {"base", "wire", "client"},
    "encbench": {"base", "gui", "icdll", "link", "encbench"},
    "virtualdevice": {"base", "hand", "member", "police"},
    "bench": None,
    "tests": None,
}
for kind in KINDS:
    RULES[kind] = {"base", "wire", "host", kind} | ({"icdll", "link"} if kind == "doorlock" else set())
    RULES[kind + "/gui"] = RULES[kind] | {"gui", "host/gui", kind + "/gui"}

QT_ALLOWED = ("gui", "encbench", "tests")
# Headers that only the app layer (and tests) may include, whatever their folder's row says: the main
# window, which the dialogs must not reach for (they are given their parent).
APP_ONLY = {"host/gui/MainFormUnit.h"}
# The system's own headers, which only the operating-system interface's files include (base/Os.h is what
# the rest uses), and the encoder host's service files, one per system. The C and C++ standard headers
# are not among them.
OS_FILES = {"base/OsPosix.cpp", "base/OsWindows.cpp", "encoderhost/ServicePosix.cpp",
            "encoderhost/ServiceWindows.cpp", "base/SocketWaitPosix.cpp", "base/SocketWaitWindows.cpp"}
OS_FREE = ("tests", "bench")
POSIX_HEADER = re.compile(
    r"(unistd|fcntl|dlfcn|pthread|signal|termios|termio|poll|iconv|dirent|pwd|grp|netdb|syslog|sched|"
    r"semaphore|spawn|strings|libgen|glob|fnmatch|wordexp|langinfo|nl_types|utime|utmpx|mqueue|aio|ftw)\.h$"
    r"|^(sys|arpa|netinet|net)/"
    r"|^(windows|winsvc|winbase|winsock2?|ws2tcpip|io|direct|process|shellapi|shlobj|aclapi|sddl)\.h$",
    re.I)
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def folder_of(path, table):
    """The longest folder of the table that holds path ("host/gui/X.h" -> "host/gui")."""
    parts = path.split("/")[:-1]
    for n in range(len(parts), 0, -1):
        prefix = "/".join(parts[:n])
        if prefix in table:
            return prefix
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    ours = {p.name for p in root.iterdir() if p.is_dir() and p.name in RULES}
    faults = []
    for source in sorted(root.rglob("*")):
        if source.suffix not in (".h", ".cpp") or not source.is_file():
            continue
        rel = source.relative_to(root).as_posix()
        if rel.split("/")[0] not in ours:
            continue
        folder = folder_of(rel, RULES)
        allowed = RULES[folder]
        qt_ok = any(part in QT_ALLOWED for part in rel.split("/")[:-1])
        text = source.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            name = match.group(2)
            if match.group(1) == "<":
                if re.match(r"Q[A-Za-z]+(/|$)", name) and not qt_ok:
                    faults.append(f"{rel}:{line}: Qt header <{name}> outside a gui folder")
                elif (re.match(POSIX_HEADER, name) and rel not in OS_FILES
                      and rel.split("/")[0] not in OS_FREE):
                    faults.append(f"{rel}:{line}: system header <{name}> outside the system files "
                                  "(use base/Os.h)")
                continue
            if name in APP_ONLY and folder not in ("app", "tests") and not rel.startswith(name[:-2]):
                faults.append(f"{rel}:{line}: only the app layer may include \"{name}\"")
                continue
            target = folder_of(name, RULES)
            if target is None or allowed is None or target in allowed:
                continue
            faults.append(f"{rel}:{line}: {folder}/ may not include \"{name}\" ({target}/)")
    for fault in faults:
        print(fault)
    if faults:
        print(f"check-layers: {len(faults)} include(s) against the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
