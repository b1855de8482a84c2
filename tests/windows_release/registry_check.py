#!/usr/bin/env python3
"""Compares registry exports (`reg export`, UTF-16) taken around an install and an uninstall.

  registry_check.py installed EXPECTED INSTALLDIR BEFORE AFTER
      What AFTER adds to or changes in BEFORE under HKEY_LOCAL_MACHINE\\Software\\Classes, less
      Windows Installer's own records, must be EXPECTED's keys and values exactly, with
      {INSTALLDIR} standing for INSTALLDIR; nothing may be removed.
  registry_check.py removed BEFORE AFTER WORD...
      AFTER must be BEFORE, but for empty keys that Windows Installer made for its own records,
      and name none of the WORDs (case aside) anywhere.

Exit status 0 when the check holds, 1 with the differences on standard output when not.
"""

import sys

CLASSES = "hkey_local_machine\\software\\classes\\"
# Where Windows Installer keeps its records of installed products; the package writes none of it.
INSTALLER_TREES = (
    CLASSES + "installer",
    "hkey_local_machine\\software\\microsoft\\windows\\currentversion\\installer",
    "hkey_local_machine\\software\\microsoft\\windows\\currentversion\\uninstall\\{",
)


def parse(text):
    """Keys (lower case) to (the key as written, its value lines in order)."""
    keys = {}
    current = None
    pending = ""
    for raw in text.replace("\r", "").split("\n"):
        line = pending + raw
        if line.endswith("\\") and current is not None and not line.startswith("["):
            # A long value goes on over several lines, each but the last ending in a backslash.
            pending = line[:-1] + "\n"
            continue
        pending = ""
        if line.startswith("[") and line.endswith("]"):
            name = line[1:-1]
            current = name.lower()
            keys[current] = (name, [])
        elif line.strip() and current is not None and not line.startswith(";"):
            keys[current][1].append(line)
    # Values in name order: how an export orders them is no part of what was written.
    return {k: (name, sorted(values)) for k, (name, values) in keys.items()}


def read_export(path):
    with open(path, "rb") as stream:
        data = stream.read()
    text = data.decode("utf-16") if data[:2] in (b"\xff\xfe", b"\xfe\xff") else data.decode()
    lines = text.replace("\r", "").split("\n")
    # The header line ("Windows Registry Editor Version 5.00", or REGEDIT4) is no key.
    return parse("\n".join(line for line in lines if not line.startswith(("Windows Registry", "REGEDIT"))))


def in_installer_tree(key):
    return key.startswith(INSTALLER_TREES)


def differences(before, after):
    """Keys added or changed, and keys removed, going from before to after."""
    added = {k: v for k, v in after.items() if k not in before or before[k][1] != v[1]}
    removed = {k: v for k, v in before.items() if k not in after}
    return added, removed


def check_installed(expected_path, install_dir, before_path, after_path):
    escaped_dir = install_dir.replace("\\", "\\\\")
    with open(expected_path, encoding="utf-8") as stream:
        expected_text = stream.read().replace("{INSTALLDIR}", escaped_dir)
    expected = {CLASSES + k: (CLASSES + v[0], v[1]) for k, v in parse(expected_text).items()}
    added, removed = differences(read_export(before_path), read_export(after_path))
    added = {k: v for k, v in added.items() if not in_installer_tree(k)}
    problems = []
    for key in sorted(expected.keys() | added.keys()):
        want = expected.get(key, (None, None))[1]
        got = added.get(key, (None, None))[1]
        if want != got:
            name = (added.get(key) or expected.get(key))[0]
            problems.append(f"[{name}]\n  expected: {want}\n  found:    {got}")
    for key, (name, _) in sorted(removed.items()):
        problems.append(f"[{name}] was removed")
    return problems


def check_removed(before_path, after_path, words):
    before, after = read_export(before_path), read_export(after_path)
    added, removed = differences(before, after)
    problems = []
    for key, (name, values) in sorted(added.items()):
        if not (key not in before and not values and in_installer_tree(key)):
            problems.append(f"[{name}] is new or changed: {values}")
    for key, (name, _) in sorted(removed.items()):
        problems.append(f"[{name}] was removed")
    for key, (name, values) in after.items():
        text = "\n".join([name] + values).lower()
        for word in words:
            if word.lower() in text:
                problems.append(f"[{name}] names {word}")
    return problems


def main(argv):
    if len(argv) >= 6 and argv[1] == "installed":
        problems = check_installed(*argv[2:6])
    elif len(argv) >= 4 and argv[1] == "removed":
        problems = check_removed(argv[2], argv[3], argv[4:])
    else:
        print(__doc__.strip())
        return 2
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
