"""The phone console of velmarik serve in headless Chromium.

A simulated ring with a caller number shows on the page; clicking "Off hook" sends OffHand and
the line shows off hook once the simulated adapter has answered; the dial field works from the
keyboard; the page fits a narrow window. Screenshots are kept in the artifact directory.
"""

import argparse
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

# Long enough for a loaded machine under sanitizers; a passing run waits far less.
DEADLINE_S = 30
CALLER = "5551234"


class ServeProcess:
    """velmarik serve --simulate on a free port; standard input plays the far end."""

    def __init__(self, tool, workdir, log_path):
        self.log_path = log_path
        self.log = open(log_path, "w")
        self.process = subprocess.Popen(
            [tool, "serve", "--simulate=2", "--port", "0", "--json", "-v"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log, cwd=workdir,
            text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._collect, daemon=True).start()
        self.address = self._wait_for_address()

    def _collect(self):
        for line in self.process.stdout:
            self.lines.put(line)

    def _wait_for_address(self):
        deadline = time.monotonic() + DEADLINE_S
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=0.1)
            except queue.Empty:
                continue
            message = json.loads(line)
            if "url" in message:
                return message
        raise AssertionError("velmarik serve printed no address:\n" + self.read_log())

    def send(self, text):
        self.process.stdin.write(text)
        self.process.stdin.flush()

    def read_log(self):
        if not self.log.closed:
            self.log.flush()
        with open(self.log_path) as log:
            return log.read()

    def wait_for_log(self, text):
        deadline = time.monotonic() + DEADLINE_S
        while text not in self.read_log():
            if time.monotonic() > deadline:
                raise AssertionError(
                    f"not in the log of velmarik serve: {text}\n" + self.read_log())
            time.sleep(0.05)

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            code = self.process.wait(timeout=DEADLINE_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
        self.log.close()
        return code


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--no-first-run", "--disable-dev-shm-usage",
                 "--window-size=1280,1100", f"--user-data-dir={profile}"):
        options.add_argument(flag)
    # Chromium's sandbox cannot start as root; the project's users are not root.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def wait_until(driver, what, condition):
    try:
        return WebDriverWait(driver, DEADLINE_S, poll_frequency=0.05).until(lambda d: condition())
    except TimeoutException:
        raise AssertionError(f"timed out waiting for {what}; the page's log:\n" +
                             driver.find_element(By.ID, "log").text) from None


def text_of(driver, selector):
    return driver.find_element(By.CSS_SELECTOR, selector).text


def log_has(driver, text):
    return text in driver.find_element(By.ID, "log").text


def run(driver, serve, artifacts):
    driver.get(serve.address["url"])
    wait_until(driver, "the connection", lambda: driver.find_element(
        By.ID, "connection").get_attribute("data-state") == "open")
    wait_until(driver, "the adapters", lambda: text_of(driver, "#line-0 .presence") == "adapter"
               and text_of(driver, "#line-1 .presence") == "adapter")
    assert text_of(driver, "#line-2 .presence") == "no adapter"
    assert text_of(driver, "#line-0 .hook") == "on hook"

    # The far end: rings, with the caller's number after the first.
    serve.send(f"sim ring 0 5\nsim callerid 0 {CALLER}\n")
    wait_until(driver, "the caller's number", lambda: text_of(driver, "#line-0 .caller") == CALLER)
    wait_until(driver, "the ring", lambda: log_has(driver, "line 0: ringing"))
    driver.save_screenshot(os.path.join(artifacts, "console-ringing.png"))

    driver.find_element(By.CSS_SELECTOR, '#line-0 button[data-action="OffHand"]').click()
    serve.wait_for_log(": OffHand(0) = 1")
    wait_until(driver, "off hook", lambda: text_of(driver, "#line-0 .hook") == "off hook")
    wait_until(driver, "the result in the log", lambda: log_has(driver, "OffHand(0) = 1"))
    assert log_has(driver, "line 0: off hook")
    driver.save_screenshot(os.path.join(artifacts, "console.png"))

    # The keyboard alone: type into the dial field and press Enter.
    field = driver.find_element(By.CSS_SELECTOR, '#line-0 .dial-form input[name="number"]')
    field.send_keys("123", Keys.ENTER)
    serve.wait_for_log(': Dial(0, "123") = 1')
    wait_until(driver, "the dial's result", lambda: log_has(driver, 'Dial(0, "123") = 1'))

    # A narrow window: the cards wrap to one column and nothing scrolls sideways.
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": 360, "height": 1400, "deviceScaleFactor": 1, "mobile": True})
    overflow = driver.execute_script(
        "return document.documentElement.scrollWidth - document.documentElement.clientWidth;")
    assert overflow <= 0, f"the page is {overflow} px wider than a 360 px window"
    driver.save_screenshot(os.path.join(artifacts, "console-narrow.png"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    os.makedirs(args.artifacts, exist_ok=True)

    scratch = tempfile.mkdtemp(prefix="velmarik-browser-")
    failed = False
    serve = ServeProcess(args.tool, scratch, os.path.join(args.artifacts, "serve.log"))
    driver = None
    try:
        driver = start_browser(os.path.join(scratch, "profile"))
        run(driver, serve, args.artifacts)
    except Exception:
        failed = True
        traceback.print_exc()
        if driver is not None:
            driver.save_screenshot(os.path.join(args.artifacts, "console-failed.png"))
    finally:
        if driver is not None:
            driver.quit()
        code = serve.stop()
        shutil.rmtree(scratch, ignore_errors=True)
    if code != 0:
        failed = True
        print(f"velmarik serve exited with {code}:\n" + serve.read_log())
    print(f"screenshots in {args.artifacts}")
    print("0 passed, 1 failed" if failed else "1 passed, 0 failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
