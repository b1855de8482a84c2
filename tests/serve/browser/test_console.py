"""The phone console of velmarik serve in headless Chromium.

A simulated ring with a caller number shows on the page with the caller's name from the address
book, in the title and as a notification; the number stays on one line at 1280 and 390 px; clicking "Off hook" sends OffHand and the line shows
off hook once the simulated adapter has answered; a failed call and its box (in Chinese and in
English) show on their card without moving the cards; a recording shows on its card; mute ends
with the call; every control is reached and worked with the keyboard; the page fits a narrow
window; axe-core finds no serious or critical violation; when the service stops, the cards are
disabled, and when it comes back with a new token, the page says it is refused and stops trying.
The call history shows the calls kept in serve's file (answered, missed marked as missed) across a
reload, and calls a missed number back on its line.
Screenshots are kept in the artifact directory.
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
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

# Long enough for a loaded machine under sanitizers; a passing run waits far less.
DEADLINE_S = 30
CALLER = "13800138000"
CALLER_NAME = "张三"
# The address book of the service, as a spreadsheet keeps it.
CONTACTS_CSV = "姓名,手机\n" + CALLER_NAME + ",+86 138 0013 8000\n"
TITLE = "Velmarik phone console"

# Records the notifications the page shows, on top of the browser's own.
NOTIFICATION_RECORDER = """
window.__notifications = [];
if (window.Notification) {
  window.Notification = new Proxy(window.Notification, {
    construct(target, args) {
      window.__notifications.push({ title: args[0], body: (args[1] || {}).body || "" });
      return new target(...args);
    },
  });
}
"""


class ServeProcess:
    """velmarik serve --simulate on a free port; standard input plays the far end."""

    def __init__(self, tool, workdir, log_path, port=0):
        self.log_path = log_path
        self.log = open(log_path, "w")
        contacts = os.path.join(workdir, "contacts.csv")
        with open(contacts, "w", encoding="utf-8") as book:
            book.write(CONTACTS_CSV)
        self.process = subprocess.Popen(
            [tool, "serve", "--simulate=2", "--port", str(port), "--json", "-v",
             "--contacts", contacts, "--region", "CN",
             "--calls", os.path.join(workdir, "calls.sqlite"), "--ring-gap=2"],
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
        if self.log.closed:
            return self.process.returncode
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


def check_axe(driver, axe_source, state):
    """axe-core on the page as it is: no violation of serious or critical impact."""
    driver.execute_script(axe_source)
    violations = driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        axe.run(document, { resultTypes: ["violations"] }).then(
            (r) => done(r.violations.map((v) => ({
                id: v.id, impact: v.impact, help: v.help,
                nodes: v.nodes.slice(0, 5).map((n) => n.target.join(" ")) }))),
            (e) => done([{ id: "axe-error", impact: "critical", help: String(e), nodes: [] }]));
    """)
    bad = [v for v in violations if v["impact"] in ("serious", "critical")]
    assert not bad, f"axe-core, {state}: " + json.dumps(bad, indent=1, ensure_ascii=False)
    print(f"axe-core, {state}: {len(violations)} minor or moderate, none serious or critical")


def history_rows(driver):
    """The history's rows as the page shows them: number, result, class, call-back button."""
    return driver.execute_script(
        "return [...document.querySelectorAll('#history-rows tr')].map((row) => ({"
        " number: row.children[3].textContent, result: row.querySelector('.result').textContent,"
        " missed: row.classList.contains('missed'),"
        " back: !!row.querySelector('button.call-back')}));")


def history_has(driver, number, result):
    driver.find_element(By.ID, "history-refresh").click()
    return any(row["number"].startswith(number) and row["result"] == result
               for row in history_rows(driver))


def set_width(driver, width):
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": 1100, "deviceScaleFactor": 1,
                            "mobile": width < 600})


def check_caller_on_one_line(driver, width):
    lines_of_text = driver.execute_script("""
        const dd = document.querySelector("#line-0 .caller");
        const range = document.createRange();
        range.selectNodeContents(dd);
        return [range.getClientRects().length, dd.scrollWidth - dd.clientWidth, dd.textContent];
    """)
    assert lines_of_text[0] == 1 and lines_of_text[1] <= 0, \
        f"at {width} px the caller number {lines_of_text[2]!r} takes {lines_of_text[0]} lines " \
        f"and overflows by {lines_of_text[1]} px"


def card_tops(driver):
    return driver.execute_script("""
        return [...document.querySelectorAll(".line")].slice(0, 2).map(
            (card) => Math.round(card.getBoundingClientRect().top + window.scrollY))
          .concat([Math.round(document.querySelector('#line-1 .flash-form button')
                   .getBoundingClientRect().top + window.scrollY)]);
    """)


def tab_to(driver, element, limit=200):
    for _ in range(limit):
        if driver.switch_to.active_element == element:
            return True
        ActionChains(driver).send_keys(Keys.TAB).perform()
    return False


def check_keyboard(driver):
    """Every control that can be used now is reached with Tab alone."""
    controls = driver.execute_script("""
        return [...document.querySelectorAll("button, input, select")].filter(
            (e) => !e.disabled && e.offsetParent !== null && !e.closest("fieldset:disabled"));
    """)
    driver.execute_script("document.activeElement.blur(); window.scrollTo(0, 0);")
    reached = []
    for _ in range(len(controls) + 10):
        ActionChains(driver).send_keys(Keys.TAB).perform()
        reached.append(driver.switch_to.active_element)
    missed = [c.get_attribute("outerHTML")[:80] for c in controls if c not in reached]
    assert not missed, "not reached with Tab: " + "; ".join(missed)


def run(driver, serve, artifacts, axe_source, tool, scratch):
    origin = f"http://127.0.0.1:{serve.address['port']}"
    driver.execute_cdp_cmd("Browser.grantPermissions",
                           {"origin": origin, "permissions": ["notifications"]})
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                           {"source": NOTIFICATION_RECORDER})
    driver.set_script_timeout(DEADLINE_S)
    driver.get(serve.address["url"])
    wait_until(driver, "the connection", lambda: driver.find_element(
        By.ID, "connection").get_attribute("data-state") == "open")
    wait_until(driver, "the adapters", lambda: text_of(driver, "#line-0 .presence") == "adapter"
               and text_of(driver, "#line-1 .presence") == "adapter")
    assert text_of(driver, "#line-2 .presence") == "no adapter"
    assert text_of(driver, "#line-0 .hook") == "on hook"
    assert driver.title == TITLE
    check_axe(driver, axe_source, "connected")

    notify = driver.find_element(By.ID, "notify")
    notify.click()
    wait_until(driver, "notifications on", lambda: notify.get_attribute("aria-pressed") == "true")

    # The far end: rings, with the caller's number after the first.
    serve.send(f"sim ring 0 8\nsim callerid 0 {CALLER}\n")
    wait_until(driver, "the caller's name and number",
               lambda: text_of(driver, "#line-0 .caller") == f"{CALLER_NAME} ({CALLER})")
    wait_until(driver, "the ring", lambda: log_has(driver, "line 0: ringing"))
    wait_until(driver, "the title", lambda: driver.title.startswith("Ringing: line 0"))
    assert CALLER_NAME in driver.title, driver.title
    wait_until(driver, "the notification", lambda: driver.execute_script(
        "return window.__notifications.some((n) => n.title === 'Line 0 is ringing' && "
        "n.body.includes(arguments[0]));", CALLER_NAME))
    check_caller_on_one_line(driver, 1280)
    driver.save_screenshot(os.path.join(artifacts, "console-ringing.png"))
    set_width(driver, 390)
    check_caller_on_one_line(driver, 390)
    driver.save_screenshot(os.path.join(artifacts, "console-ringing-390.png"))
    driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    driver.find_element(By.CSS_SELECTOR, '#line-0 button[data-action="OffHand"]').click()
    serve.wait_for_log(": OffHand(0) = 1")
    wait_until(driver, "off hook", lambda: text_of(driver, "#line-0 .hook") == "off hook")
    wait_until(driver, "the result in the log", lambda: log_has(driver, "OffHand(0) = 1"))
    assert log_has(driver, "line 0: off hook")
    wait_until(driver, "the title back", lambda: driver.title == TITLE)
    driver.save_screenshot(os.path.join(artifacts, "console.png"))

    # A failed call: Flash on a line that is on hook. Its box and its result show on its card,
    # the box in Chinese and in English, and nothing moves under the pointer.
    tops = card_tops(driver)
    driver.find_element(By.CSS_SELECTOR, "#line-1 .flash-form button").click()
    wait_until(driver, "the failure on the card", lambda: driver.find_element(
        By.CSS_SELECTOR, "#line-1 .outcome").get_attribute("data-kind") == "failed"
        and "Flash(1, 10) = 0" in text_of(driver, "#line-1 .outcome"))
    outcome = text_of(driver, "#line-1 .outcome")
    assert "Flash只有在摘机状态下可用!" in outcome and "off hook" in outcome, outcome
    assert driver.find_element(By.ID, "notice").get_attribute("hidden") is not None
    assert card_tops(driver) == tops, f"cards moved: {tops} -> {card_tops(driver)}"
    driver.save_screenshot(os.path.join(artifacts, "console-failure.png"))
    check_axe(driver, axe_source, "with a failed call")

    # A recording shows on its card until it is stopped.
    driver.find_element(By.CSS_SELECTOR, "#line-0 .record-form button[type=submit]").click()
    wait_until(driver, "the recording", lambda: driver.find_element(
        By.CSS_SELECTOR, "#line-0 .recording").is_displayed()
        and "call.wav" in text_of(driver, "#line-0 .recording"))
    driver.save_screenshot(os.path.join(artifacts, "console-recording.png"))
    driver.find_element(By.CSS_SELECTOR, '#line-0 button[data-action="StopRecord"]').click()
    wait_until(driver, "the recording's end", lambda: not driver.find_element(
        By.CSS_SELECTOR, "#line-0 .recording").is_displayed())

    # Mute goes with the call.
    mute = driver.find_element(By.CSS_SELECTOR, '#line-0 button[data-action="Mute"]')
    mute.click()
    wait_until(driver, "mute on", lambda: mute.get_attribute("aria-pressed") == "true")
    driver.find_element(By.CSS_SELECTOR, '#line-0 button[data-action="OnHand"]').click()
    wait_until(driver, "on hook", lambda: text_of(driver, "#line-0 .hook") == "on hook")
    wait_until(driver, "mute off", lambda: mute.get_attribute("aria-pressed") == "false")

    # The keyboard alone: every control is reached with Tab; Space presses a button; Enter in
    # the dial field dials.
    check_keyboard(driver)
    driver.execute_script("document.activeElement.blur(); window.scrollTo(0, 0);")
    off_hook = driver.find_element(By.CSS_SELECTOR, '#line-1 button[data-action="OffHand"]')
    assert tab_to(driver, off_hook), "Tab does not reach Off hook of line 1"
    ActionChains(driver).send_keys(Keys.SPACE).perform()
    serve.wait_for_log(": OffHand(1) = 1")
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
    check_axe(driver, axe_source, "narrow")
    driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    # The call history: the first call, answered, kept in serve's file; a call that rings out
    # is marked missed and is called back on its line from the panel; a reload keeps them.
    wait_until(driver, "the answered call in the history",
               lambda: history_has(driver, CALLER, "answered"))
    serve.send("sim onhook 1\nsim ring 1 1\nsim callerid 1 0301234\n")
    wait_until(driver, "the missed call in the history",
               lambda: history_has(driver, "0301234", "missed"))
    missed = [row for row in history_rows(driver) if row["result"] == "missed"]
    assert missed[0]["missed"] and missed[0]["back"], missed
    driver.save_screenshot(os.path.join(artifacts, "console-history.png"))
    check_axe(driver, axe_source, "with the call history")
    driver.find_element(By.CSS_SELECTOR, "#history-rows tr.missed button.call-back").click()
    serve.wait_for_log(': Dial(1, "0301234") = 1')
    driver.refresh()
    wait_until(driver, "the history after a reload",
               lambda: history_has(driver, "0301234", "missed")
               and history_has(driver, CALLER, "answered"))
    wait_until(driver, "the connection again", lambda: driver.find_element(
        By.ID, "connection").get_attribute("data-state") == "open")

    # The service goes: the cards show their last state, their controls disabled.
    port = serve.address["port"]
    assert serve.stop() == 0
    wait_until(driver, "the disconnection", lambda: driver.find_element(
        By.ID, "connection").get_attribute("data-state") in ("closed", "connecting"))
    wait_until(driver, "disabled controls", lambda: driver.execute_script(
        "return [...document.querySelectorAll('#line-0, #line-1')].every((card) =>"
        " card.dataset.stale === 'true' && card.querySelector('.controls').disabled);"))
    driver.save_screenshot(os.path.join(artifacts, "console-disconnected.png"))

    # It comes back with a new token: the page's is refused (403, which the browser reports as
    # 1006), and the page says so and stops trying.
    again = ServeProcess(tool, scratch, os.path.join(artifacts, "serve-again.log"), port=port)
    try:
        wait_until(driver, "the refusal", lambda: driver.find_element(
            By.ID, "connection").get_attribute("data-state") == "refused")
        again.wait_for_log("refused (")
        refused = again.read_log().count("refused (")
        driver.save_screenshot(os.path.join(artifacts, "console-refused.png"))
        # Longer than the first retry would wait.
        time.sleep(2.5)
        assert again.read_log().count("refused (") == refused, \
            "the page went on trying:\n" + again.read_log()
        assert driver.find_element(By.ID, "connection").get_attribute("data-state") == "refused"
    finally:
        assert again.stop() == 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--axe", required=True)
    args = parser.parse_args()
    os.makedirs(args.artifacts, exist_ok=True)

    scratch = tempfile.mkdtemp(prefix="velmarik-browser-")
    failed = False
    serve = ServeProcess(args.tool, scratch, os.path.join(args.artifacts, "serve.log"))
    driver = None
    try:
        driver = start_browser(os.path.join(scratch, "profile"))
        with open(args.axe) as axe:
            axe_source = axe.read()
        run(driver, serve, args.artifacts, axe_source, args.tool, scratch)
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
