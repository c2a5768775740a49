#!/usr/bin/env python3
"""Fails on an include that goes the wrong way between the layers.

Usage: check-layers.py [ROOT]   (default: the repository this script is in)

Every top-level folder has a row in the table below (one without a row fails); a kind's folder has the
kinds' row, and the kinds are those the build takes from app/KindList.cmake. Each include is followed to
the file it names, as the compiler finds it (beside the including file, then from the top of the tree,
symbolic links resolved), and that file's folder must be one the including folder's row names. Qt headers
only in the rows that hold Qt forms (gui/ folders); Windows' headers in the rows of the native Windows
forms (win/ folders) and otherwise, like the other systems' own headers, only in the operating-system
seam's file for that system (base/*Posix.cpp, base/*Windows.cpp) and in tests/ and bench/. Prints one line
per fault and exits 1 when there is any.
"""
import fnmatch
import os
import pathlib
import re
import subprocess
import sys

ANY = None  # a row that may include every folder of ours


class Row:
    def __init__(self, includes=frozenset(), qt=False, windows=False, system=False, code=True):
        self.includes = includes if includes is ANY else frozenset(includes)
        self.qt = qt            # may include Qt
        self.windows = windows  # may include Windows' own headers (the native forms)
        self.system = system    # may include any system header (tests, benchmarks)
        self.code = code        # holds C++ sources at all


# Folder (longest prefix wins) -> its row. The kinds' rows are added by rules() below.
BASE_RULES = {
    "base": Row({"base"}),
    "wire": Row({"base", "wire"}),
    "icdll": Row({"base", "icdll"}),
    "link": Row({"base", "icdll", "link"}),
    "encoderhost": Row({"base", "icdll", "link", "encoderhost"}),
    "host": Row({"base", "wire", "host"}),
    "gui": Row({"base", "gui"}, qt=True),
    "host/gui": Row({"base", "wire", "host", "gui", "host/gui"}, qt=True),
    # The native Windows forms, beside the Qt ones: the kit and the host's forms.
    "win": Row({"base", "win"}, windows=True),
    "host/win": Row({"base", "wire", "host", "win", "host/win"}, windows=True),
    # The app layer composes the rest: it alone includes every kind (the window's parts only where the
    # program has a window).
    "app": Row(ANY),
    "app/gui": Row(ANY, qt=True),
    "app/win": Row(ANY, windows=True),
    "client": Row({"base", "wire", "client"}),
    "encbench": Row({"base", "icdll", "link", "encbench"}),
    "encbench/gui": Row({"base", "gui", "icdll", "link", "encbench", "encbench/gui"}, qt=True),
    "encbench/win": Row({"base", "icdll", "link", "encbench", "win", "encbench/win"}, windows=True),
    "virtualdevice": Row({"base"}),  # and the kinds' folders
    "bench": Row(ANY, system=True),
    "tests": Row(ANY, qt=True, system=True),
    ".ci": Row(code=False),
    "cmake": Row(code=False),
    "docs": Row(code=False),
    "packaging": Row(code=False),
    "scripts": Row(code=False),
}
KIND_LIST = "app/KindList.cmake"


def kinds_of(root):
    """The kinds' folders as the build lists them (set(KEYBRIDGE_KINDS ...) in app/KindList.cmake)."""
    text = (root / KIND_LIST).read_text(encoding="utf-8")
    text = re.sub(r"#.*", "", text)
    match = re.search(r"\bset\s*\(\s*KEYBRIDGE_KINDS\b([^)]*)\)", text, re.I)
    return match.group(1).split() if match else []


# What a kind may include beyond base/, wire/, host/ and itself: the door lock drives the encoder library,
# here or over the link.
KIND_EXTRAS = {"doorlock": {"icdll", "link"}}


def rules(kinds):
    table = dict(BASE_RULES)
    for kind in kinds:
        core = {"base", "wire", "host", kind} | KIND_EXTRAS.get(kind, set())
        table[kind] = Row(core)
        table[kind + "/gui"] = Row(core | {"gui", "host/gui", kind + "/gui"}, qt=True)
        table[kind + "/win"] = Row(core | {"win", "host/win", kind + "/win"}, windows=True)
    table["virtualdevice"] = Row(table["virtualdevice"].includes | set(kinds))
    return table


# Headers that only the app layer (and tests) may include, whatever their folder's row says: the main
# window, which the dialogs must not reach for (they are given their parent).
APP_ONLY = {"host/gui/MainFormUnit.h", "host/win/MainFormUnit.h"}
APP_ONLY_FOLDERS = ("app", "app/gui", "app/win", "tests")

# The operating-system seam: a file pair per part, one file per system. The C and C++ standard headers
# are no system headers here.
POSIX_FILES = ("base/*Posix.cpp",)
WINDOWS_FILES = ("base/*Windows.cpp",)
POSIX_HEADER = re.compile(
    r"^(unistd|dlfcn|pthread|termios|termio|poll|iconv|dirent|pwd|grp|netdb|syslog|sched|semaphore|spawn|"
    r"strings|libgen|glob|fnmatch|wordexp|langinfo|nl_types|utime|utmpx?|mqueue|aio|ftw|fts|regex|err|"
    r"execinfo|link|elf|mntent|paths|resolv|ifaddrs|pty|shadow|crypt|ucontext|search|ulimit|"
    r"monetary|endian|byteswap|error|getopt|alloca|sysexits|stdio_ext|features|syscall|tar|cpio)\.h$"
    r"|^(sys|arpa|netinet|net|linux|asm|asm-generic|bits|gnu|xlocale|security)/", re.I)
WINDOWS_HEADER = re.compile(
    r"^(win[a-z0-9_]*|[a-z0-9_]*api[0-9]?|[a-z0-9_]*apiset|ws2tcpip|ws2def|ws2ipdef|mswsock|iphlpapi|io|"
    r"direct|process|shlobj|shlwapi|sddl|accctrl|aclui|tchar|objbase|ole2|oleauto|wtsapi32|userenv|lmcons|"
    r"lm|lmaccess|lmerr|lmshare|psapi|tlhelp32|dbghelp|conio|share|ntstatus|ntdef|ntsecapi|mmsystem|"
    r"mmreg|commctrl|commdlg|crtdbg|dbt|setupapi|powrprof|bcrypt|ncrypt|wincred|dpapi|evntprov|evntrace|"
    r"sspi|security|virtdisk|rpc|rpcdce|unknwn|guiddef|basetsd|intsafe|strsafe|versionhelpers)\.h$"
    r"|^(winrt|wrl|ddk)/", re.I)
# C runtime headers that both systems have; still the seam's alone.
SHARED_SYSTEM_HEADER = re.compile(r"^(fcntl|signal|malloc|sys/stat|sys/types|sys/timeb|sys/utime)\.h$", re.I)
QT_HEADER = re.compile(r"^(Q[A-Za-z0-9]+(/|$)|Qt[A-Za-z0-9]*/|q[a-z0-9_]*\.h$)")

SOURCE_SUFFIXES = {".h", ".hh", ".hpp", ".hxx", ".h++", ".c", ".cc", ".cpp", ".cxx", ".c++", ".ipp",
                   ".tpp", ".inl", ".inc", ".ixx", ".cppm", ".m", ".mm"}
# An include as the preprocessor sees it once comments are gone and continued lines joined.
DIRECTIVE = re.compile(r"^[ \t]*#[ \t]*(include|include_next|import)\b[ \t]*(.*)$", re.M)


def tree_files(root):
    """The files of the tree: in a git checkout those git tracks or would (not the ignored build and home
    folders), otherwise every file. Paths relative to root, with '/'."""
    try:
        out = subprocess.run(["git", "-C", str(root), "ls-files", "-z", "--cached", "--others",
                              "--exclude-standard", "--full-name", "."], capture_output=True, check=True)
        top = subprocess.run(["git", "-C", str(root), "rev-parse", "--show-toplevel"], capture_output=True,
                             check=True, text=True).stdout.strip()
        if pathlib.Path(top).resolve() == root.resolve():
            return sorted({p for p in out.stdout.decode().split("\0") if p and (root / p).exists()})
    except (OSError, subprocess.CalledProcessError):
        pass
    # Without git: the top-level folders that .gitignore leaves out (build and home folders) stay out.
    ignored = [".git"]
    if (root / ".gitignore").is_file():
        ignored += [line.strip()[1:-1] for line in (root / ".gitignore").read_text().splitlines()
                    if re.fullmatch(r"/[^/]+/", line.strip())]
    files = []
    for folder, dirs, names in os.walk(root):
        if pathlib.Path(folder) == root:
            dirs[:] = [d for d in dirs if not any(fnmatch.fnmatchcase(d, p) for p in ignored)]
        files += [pathlib.Path(folder, n).relative_to(root).as_posix() for n in names]
    return sorted(files)


# A comment, a raw string or a string or character literal: comments and raw strings are blanked (their
# newlines kept); a literal is matched only so that a "//" or "/*" inside it starts no comment.
LEXEME = re.compile(r'//[^\n]*|/\*.*?(?:\*/|\Z)|R"([^ ()\\\t\n]{0,16})\(.*?(?:\)\1"|\Z)'
                    r'|"(?:\\.|[^"\\\n])*"?|\'(?:\\.|[^\'\\\n])*\'?', re.S)


def directive_text(text):
    """The text as the preprocessor reads its directives: each line continued with a backslash joined to
    the next (the lines it took follow it empty, so every line keeps its number), comments blanked."""
    joined, pending, taken = [], "", 0
    for line in text.replace("\r\n", "\n").split("\n"):
        if line.endswith("\\"):
            pending, taken = pending + line[:-1], taken + 1
            continue
        joined += [pending + line] + [""] * taken
        pending, taken = "", 0
    if taken:
        joined += [pending] + [""] * (taken - 1)

    def blank(match):
        lexeme = match.group(0)
        if lexeme.startswith(("//", "/*")):
            return " " + "\n" * lexeme.count("\n")
        if lexeme.startswith("R"):
            return '""' + "\n" * lexeme.count("\n")
        return lexeme

    return LEXEME.sub(blank, "\n".join(joined))


def resolve(root, real_root, rel, name, quoted):
    """The file of the tree that an include names, as (path relative to root, None); or (None, fault)
    when it names one outside the tree or a file of ours that is not there; (None, None) for a header
    that is not ours (a library's, the system's, or one the build makes)."""
    bases = [pathlib.PurePosixPath(rel).parent, pathlib.PurePosixPath()] if quoted else \
        [pathlib.PurePosixPath()]
    for base in bases:
        candidate = root / base / name
        if candidate.is_file():
            real = candidate.resolve()
            try:
                return real.relative_to(real_root).as_posix(), None
            except ValueError:
                return None, f"names {real}, outside the tree"
    parts = pathlib.PurePosixPath(name).parts
    if ".." in parts or name.startswith("/") or (parts and (root / parts[0]).is_dir()):
        return None, "names no file of the tree"
    return None, None


def folder_of(path, table):
    """The longest folder of the table that holds path ("host/gui/X.h" -> "host/gui")."""
    parts = path.split("/")[:-1]
    for n in range(len(parts), 0, -1):
        prefix = "/".join(parts[:n])
        if prefix in table:
            return prefix
    return None


def system_fault(rel, row, name):
    """Why a system header <name> may not be included by rel, or None."""
    if row.system:
        return None
    posix_file = any(fnmatch.fnmatchcase(rel, p) for p in POSIX_FILES)
    windows_file = any(fnmatch.fnmatchcase(rel, p) for p in WINDOWS_FILES)
    if SHARED_SYSTEM_HEADER.match(name):
        return None if posix_file or windows_file else "outside the operating-system seam's files"
    if POSIX_HEADER.match(name):
        return None if posix_file else "outside the seam's POSIX files (base/*Posix.cpp; use base/Os.h)"
    if WINDOWS_HEADER.match(name):
        if windows_file or row.windows:
            return None
        return "outside the seam's Windows files and the Windows forms (base/*Windows.cpp, */win/; use base/Os.h)"
    return None


def check(root):
    root = pathlib.Path(root)
    real_root = root.resolve()
    faults = []
    try:
        kinds = kinds_of(root)
    except OSError as e:
        return [f"{KIND_LIST}: cannot read the list of kinds: {e}"]
    if not kinds:
        return [f"{KIND_LIST}: no set(KEYBRIDGE_KINDS ...) with the kinds' folders"]
    table = rules(kinds)
    files = tree_files(root)
    for kind in kinds:
        if kind in BASE_RULES or not (root / kind).is_dir():
            faults.append(f"{KIND_LIST}: the kind '{kind}' is no folder of its own")
    for top in sorted({f.split("/")[0] for f in files if "/" in f}):
        if top not in table:
            faults.append(f"{top}/: a top-level folder without a row in scripts/check-layers.py")
    queue = [f for f in files if pathlib.PurePosixPath(f).suffix.lower() in SOURCE_SUFFIXES]
    seen = set(queue)
    while queue:
        rel = queue.pop(0)
        if "/" not in rel:
            faults.append(f"{rel}: a source outside every layer's folder")
            continue
        folder = folder_of(rel, table)
        if folder is None:
            continue  # its folder's fault is reported above
        row = table[folder]
        if not row.code:
            faults.append(f"{rel}: a source in {folder}/, which holds no code")
            continue
        try:
            text = directive_text((root / rel).read_text(encoding="utf-8", errors="replace"))
        except OSError as e:
            faults.append(f"{rel}: cannot be read: {e}")
            continue
        for match in DIRECTIVE.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            where = f"{rel}:{line}"
            operand = match.group(2).strip()
            form = re.match(r'^(<([^>\n]*)>|"([^"\n]*)")', operand)
            if not form:
                faults.append(f"{where}: an include the check cannot follow: {operand}")
                continue
            quoted = form.group(3) is not None
            name = form.group(3) if quoted else form.group(2)
            shown = f'"{name}"' if quoted else f"<{name}>"
            target, fault = resolve(root, real_root, rel, name, quoted)
            if fault:
                faults.append(f"{where}: {shown} {fault}")
                continue
            if target is None:  # not ours
                if QT_HEADER.match(name) and not row.qt:
                    faults.append(f"{where}: Qt header {shown} outside a gui folder")
                elif (why := system_fault(rel, row, name)) is not None:
                    faults.append(f"{where}: system header {shown} {why}")
                continue
            if target not in seen:  # an included file of another suffix is checked as a source too
                seen.add(target)
                queue.append(target)
            if target in APP_ONLY and folder not in APP_ONLY_FOLDERS and target != rel[:-4] + ".h":
                faults.append(f"{where}: only the app layer may include {target}")
                continue
            target_folder = folder_of(target, table)
            if row.includes is ANY or target_folder in row.includes:
                continue
            faults.append(f"{where}: {folder}/ may not include {target} ({target_folder or 'no layer'}/)")
    return faults


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    faults = check(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"check-layers: {len(faults)} fault(s) against the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
