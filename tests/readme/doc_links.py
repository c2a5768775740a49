#!/usr/bin/env python3
"""Checks the links between README.md and the pages of docs/: each relative link leads to a file that
exists, and a link with `#anchor` to a heading of that page (anchors made as GitHub makes them).

    python3 tests/readme/doc_links.py [ROOT]

ROOT is the checkout (by default this script's). Links to other sites are not followed."""

import os
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")


def prose(text):
    """A Markdown text without its fenced blocks (blank lines in their place) and inline code, so that a
    link's text may run over lines."""
    lines, fence = [], False
    for line in text.splitlines():
        if line.lstrip().startswith("```"):
            fence = not fence
            line = ""
        lines.append("" if fence else line)
    return re.sub(r"`[^`\n]*`", "", "\n".join(lines))


def anchors(text):
    """The anchors of a page's headings: lower case, punctuation dropped, blanks as hyphens, a number
    after a repeated one."""
    found, seen, fence = set(), {}, False
    for line in text.splitlines():
        if line.lstrip().startswith("```"):
            fence = not fence
            continue
        match = re.match(r"#{1,6} (.*)", line)
        if fence or not match:
            continue
        slug = re.sub(r"[^\w\- ]", "", match.group(1).strip().lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        found.add(slug if count == 0 else "%s-%d" % (slug, count))
    return found


def main():
    root = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else \
        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    docs = os.path.join(root, "docs")
    pages = [os.path.join(root, "README.md")] + sorted(
        os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))
    texts = {}

    def text_of(path):
        if path not in texts:
            with open(path, encoding="utf-8") as f:
                texts[path] = f.read()
        return texts[path]

    faults, links = [], 0
    for page in pages:
        text = prose(text_of(page))
        for link in LINK.finditer(text):
            target = link.group(1)
            if re.match(r"[a-z]+:", target):
                continue
            links += 1
            where = "%s:%d: %s" % (os.path.relpath(page, root), text.count("\n", 0, link.start()) + 1, target)
            path, _, anchor = target.partition("#")
            path = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            if not os.path.exists(path):
                faults.append("%s: no such file" % where)
            elif anchor and (not path.endswith(".md") or anchor not in anchors(text_of(path))):
                faults.append("%s: no such heading" % where)
    for fault in faults:
        print(fault, flush=True)
    if faults:
        sys.exit("doc_links: %d of %d links lead nowhere" % (len(faults), links))
    print("doc_links: all %d links of %d pages lead to a page and a heading that exist" % (links, len(pages)))


if __name__ == "__main__":
    main()
