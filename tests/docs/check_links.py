#!/usr/bin/env python3
"""Every relative link of README.md and docs/*.md leads to a file of the source tree, and every
anchor after it (#section) to a heading of that file, as a Markdown renderer names them.

  check_links.py SOURCE_DIR

Exit status 0 when every link holds, 1 with the ones that do not.
"""

import os
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^```")


def anchors(path):
    names, fenced = set(), False
    with open(path, encoding="utf-8") as stream:
        for line in stream:
            if FENCE.match(line):
                fenced = not fenced
            elif not fenced and line.startswith("#"):
                title = line.lstrip("#").strip().lower()
                title = re.sub(r"[^\w\- ]", "", title)
                names.add(title.replace(" ", "-"))
    return names


def check(source_dir):
    documents = [os.path.join(source_dir, "README.md")]
    docs_dir = os.path.join(source_dir, "docs")
    documents += sorted(os.path.join(docs_dir, name) for name in os.listdir(docs_dir)
                        if name.endswith(".md"))
    problems = []
    for document in documents:
        fenced = False
        with open(document, encoding="utf-8") as stream:
            lines = stream.read().split("\n")
        for number, line in enumerate(lines, 1):
            if FENCE.match(line):
                fenced = not fenced
                continue
            if fenced:
                continue
            for target in LINK.findall(line):
                if re.match(r"^[a-z]+:", target):
                    continue
                file_part, _, anchor = target.partition("#")
                path = os.path.normpath(os.path.join(os.path.dirname(document), file_part)) \
                    if file_part else document
                where = f"{os.path.relpath(document, source_dir)} line {number}"
                if not os.path.exists(path):
                    problems.append(f"{where}: {target}: no such file")
                elif anchor and path.endswith(".md") and anchor not in anchors(path):
                    problems.append(f"{where}: {target}: no such heading")
    return problems


def main():
    problems = check(sys.argv[1])
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
