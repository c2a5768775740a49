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
    """The lines of a Markdown text outside fenced blocks, with inline code taken out."""
    fence = False
    for number, line in enumerate(text.splitlines(), 1):
        if line.lstrip().startswith("```"):
            fence = not fence
        elif not fence:
            yield number, re.sub(r"`[^`]*`", "", line)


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
        for number, line in prose(text_of(page)):
            for target in LINK.findall(line):
                if re.match(r"[a-z]+:", target):
                    continue
                links += 1
                where = "%s:%d: %s" % (os.path.relpath(page, root), number, target)
                path, _, anchor = target.partition("#")
                path = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                if not os.path.exists(path):
                    faults.append("%s: no such file" % where)
                elif anchor and (not path.endswith(".md") or anchor not in anchors(text_of(path))):
                    faults.append("%s: no such heading" % where)
    for fault in faults:
        print(fault)
    if faults:
        sys.exit("doc_links: %d of %d links lead nowhere" % (len(faults), links))
    print("doc_links: all %d links of %d pages lead to a page and a heading that exist" % (links, len(pages)))


if __name__ == "__main__":
    main()
