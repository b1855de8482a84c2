#!/usr/bin/env python3
"""Checks the Windows samples that the documentation shows.

  samples_check.py readme DOCUMENT EXAMPLES_DIR
      Every fenced block that follows a line `<!-- examples/windows/NAME -->` in DOCUMENT is that
      file of the source tree (the folder above examples/), byte for byte, and every file of
      EXAMPLES_DIR is shown so.
  samples_check.py page PAGE
      In headless Chromium, every element id of the page reaches its element through the
      window (no id is hidden by a member of window, as `status` is by window.status), none is a
      member that only Internet Explorer's window has, and the names that the page's scripts use
      for its elements are its ids.

Exit status 0 when the check holds, 1 with what is wrong when not.
"""

import os
import re
import shutil
import sys
import tempfile

MARKER = re.compile(r"^<!-- (examples/windows/[^ ]+) -->$")

# Members of Internet Explorer's window that Chromium's does not have: an element id among them
# means another thing there.
IE_ONLY_WINDOW_MEMBERS = {
    "clipboarddata", "dialogarguments", "dialogheight", "dialogleft", "dialogtop", "dialogwidth",
    "returnvalue", "offscreenbuffering", "maxconnectionsperserver", "execscript", "navigate",
    "showmodaldialog", "showmodelessdialog", "showhelp", "createpopup", "attachevent",
    "detachevent", "msmatchmedia", "toolbar", "menuarguments", "defaultstatus",
}


def check_readme(readme_path, examples_dir):
    with open(readme_path, encoding="utf-8") as stream:
        lines = stream.read().split("\n")
    root = os.path.dirname(os.path.dirname(os.path.abspath(examples_dir)))
    shown_in = os.path.relpath(readme_path, root)
    problems, shown = [], set()
    for index, line in enumerate(lines):
        match = MARKER.match(line)
        if not match:
            continue
        name = match.group(1)
        shown.add(os.path.normpath(os.path.join(root, name)))
        start = index + 1
        if start >= len(lines) or not lines[start].startswith("```"):
            problems.append(f"{shown_in} line {index + 1}: no fenced block follows the {name} marker")
            continue
        end = start + 1
        while end < len(lines) and lines[end] != "```":
            end += 1
        block = "\n".join(lines[start + 1:end]) + "\n"
        try:
            with open(os.path.join(root, name), encoding="utf-8") as stream:
                sample = stream.read()
        except OSError as error:
            problems.append(f"{shown_in} line {index + 1}: {error}")
            continue
        if block != sample:
            problems.append(f"{shown_in} line {start + 1}: the block differs from {name}")
    for name in sorted(os.listdir(examples_dir)):
        path = os.path.normpath(os.path.abspath(os.path.join(examples_dir, name)))
        if path not in shown:
            problems.append(f"{shown_in} does not show {path}")
    return problems


def start_browser(profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--no-first-run", "--disable-dev-shm-usage",
                 f"--user-data-dir={profile}"):
        options.add_argument(flag)
    # Chromium's sandbox cannot start as root.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def script_names(page_text):
    """The element names that the page's scripts use: VBScript's `name.member` and `name_OnEvent`
    and JScript's getElementById("name")."""
    names = set()
    for language, body in re.findall(
            r'<script[^>]*language="(\w+)"[^>]*>(.*?)</script>', page_text, re.S | re.I):
        if language.lower() == "vbscript":
            names.update(re.findall(r"\b([A-Za-z]\w*)_On\w+", body))
            names.update(re.findall(r"\b([A-Za-z]\w*)\.\w+", body))
        names.update(re.findall(r'getElementById\("([^"]+)"\)', body))
    for_names = re.findall(r'<script[^>]*\bfor="([^"]+)"', page_text, re.I)
    return (names | set(for_names)) - {"Window", "window", "document", "Document"}


def check_page(page_path):
    with open(page_path, encoding="utf-8") as stream:
        page_text = stream.read()
    profile = tempfile.mkdtemp(prefix="velmarik-page-")
    try:
        # Chromium shows an .hta as a download; as .html it renders the same markup.
        copy = os.path.join(profile, "page.html")
        shutil.copyfile(page_path, copy)
        driver = start_browser(os.path.join(profile, "profile"))
        try:
            driver.set_page_load_timeout(30)
            driver.get("file://" + copy)
            ids = driver.execute_script(
                "return Array.from(document.querySelectorAll('[id]'), e => e.id);")
            hidden = driver.execute_script(
                "return Array.from(document.querySelectorAll('[id]'))"
                ".filter(e => window[e.id] !== e).map(e => e.id);")
        finally:
            driver.quit()
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    problems = [f"id {name!r} is hidden by a member of window" for name in hidden]
    problems += [f"id {name!r} is a member of Internet Explorer's window" for name in ids
                 if name.lower() in IE_ONLY_WINDOW_MEMBERS]
    lower_ids = {name.lower() for name in ids}
    problems += [f"the scripts use {name!r}, which is no element id" for name in
                 sorted(script_names(page_text)) if name.lower() not in lower_ids]
    if not ids:
        problems.append("the page has no element with an id")
    return problems


def main(argv):
    if len(argv) == 4 and argv[1] == "readme":
        problems = check_readme(argv[2], argv[3])
    elif len(argv) == 3 and argv[1] == "page":
        problems = check_page(argv[2])
    else:
        print(__doc__.strip())
        return 2
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
