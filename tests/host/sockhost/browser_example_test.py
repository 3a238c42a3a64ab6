"""The HTTP server example in a real browser: headless Chromium loads the
form page, fills it with text that needs escaping in both the form encoding
and HTML, submits it, and reads the echo. Screenshots of the filled form and
of the echo are kept under the artifacts folder.

Run by Debian's own Python (python3-selenium with chromium-driver):
  command -p python3 browser_example_test.py --sockhost build/bin/sockhost \
      --example examples/http_server.lua --artifacts build/test-artifacts [--unicode]

Every process the test starts, and every process those start (Chromium's
renderers and helpers), ends before the test does (process_tree.py), and
the test fails if anything was still running at the end.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

from process_tree import become_subreaper, enter_loopback_namespace, free_port, report, run_then_reap

CHROMIUM = "/usr/lib/chromium/chromium"  # the binary itself, not the launcher script with its site flags
CHROMEDRIVER = "/usr/bin/chromedriver"

# Bounds on each wait; the browser is slow to start under load, and these
# only decide how long a broken run takes to fail. The whole run is bounded
# too, so that the clean-up still has its time within the test's limit.
WAIT_SECONDS = 45
RUN_SECONDS = 60
QUIT_SECONDS = 15
STOP_SECONDS = 15

# What the user types: form-encoding specials (& = + % and spaces, runs of
# them too), HTML specials (< > " ' and markup that must stay text), and
# non-ASCII from two- and three-byte UTF-8.
VALUES = {
    "name": "Ann & Bob = \"friends\" <b id=\"injected\">it's</b>",
    "message": "50% off +1  two  spaces a=b&c=d ; Zoë café, naïve ✓ €",
}


def html_escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;").replace("'", "&#39;"))


class Sockhost:
    def __init__(self, program, example, unicode, directory):
        self.port = free_port()
        self.out_path = os.path.join(directory, "sockhost.out")
        self.err_path = os.path.join(directory, "sockhost.err")
        args = [program, "--debug-blocks"] + (["--unicode"] if unicode else []) + [example, str(self.port)]
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=err, cwd=directory)

    def read(self, path):
        with open(path, encoding="utf-8", errors="replace") as text:
            return text.read()

    def wait_listening(self):
        banner = "listening on http://127.0.0.1:%d/" % self.port
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            if banner in self.read(self.out_path):
                return
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError("sockhost did not start listening:\n" + self.read(self.out_path) + self.read(self.err_path))

    def stop(self):
        """SIGTERM, as a user's kill; returns the exit status and standard error."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(STOP_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            status = None
        return status, self.read(self.err_path)


def start_browser(directory):
    if not os.path.exists(CHROMEDRIVER) or not os.path.exists(CHROMIUM):
        raise AssertionError("Chromium or its driver is missing: run scripts/bootstrap")
    home = os.path.join(directory, "home")
    os.makedirs(home)
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in (
        "--headless",
        "--no-sandbox",  # the tests run as root
        "--user-data-dir=" + os.path.join(directory, "profile"),
        "--window-size=1000,700",
        "--disable-gpu",
        "--disable-dev-shm-usage",
        "--password-store=basic",
        # A closed network: no traffic of the browser's own, no proxy, and no
        # name but the loopback address resolves.
        "--no-proxy-server",
        "--proxy-bypass-list=*",
        "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-extensions",
        "--disable-default-apps",
        "--disable-sync",
        "--disable-translate",
        "--disable-domain-reliability",
        "--disable-client-side-phishing-detection",
        "--disable-breakpad",
        "--disable-crash-reporter",
        "--disable-features=OptimizationHints,MediaRouter,DialMediaRouteProvider,Translate,AutofillServerCommunication,CertificateTransparencyComponentUpdater,NetworkTimeServiceQuerying",
        "--safebrowsing-disable-auto-update",
        "--no-first-run",
        "--no-default-browser-check",
        "--no-pings",
        "--metrics-recording-only",
        "--dns-prefetch-disable",
        "--mute-audio",
    ):
        options.add_argument(flag)
    env = {"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
           "XDG_CACHE_HOME": os.path.join(home, ".cache"), "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
    service = Service(CHROMEDRIVER, log_path=os.path.join(directory, "chromedriver.log"), env=env)
    driver = webdriver.Chrome(service=service, options=options)
    driver.set_page_load_timeout(WAIT_SECONDS)
    driver.set_script_timeout(WAIT_SECONDS)
    return driver


class OutOfTime(Exception):
    pass


def out_of_time(signum, frame):
    raise OutOfTime("the test ran out of its time")


def run(args, directory, failures):
    build = "unicode" if args.unicode else "8-bit"
    os.makedirs(args.artifacts, exist_ok=True)
    server = Sockhost(args.sockhost, args.example, args.unicode, directory)
    driver = None
    signal.signal(signal.SIGALRM, out_of_time)
    signal.alarm(RUN_SECONDS)
    try:
        server.wait_listening()
        base = "http://127.0.0.1:%d" % server.port
        driver = start_browser(directory)
        wait = WebDriverWait(driver, WAIT_SECONDS)

        driver.get(base + "/")
        wait.until(expected_conditions.presence_of_element_located((By.ID, "send")))
        for field, value in VALUES.items():
            box = driver.find_element(By.ID, field)
            box.clear()
            box.send_keys(value)
            typed = box.get_property("value")
            if typed != value:
                failures.append("the %s box holds %r, not %r" % (field, typed, value))
        form_shot = os.path.join(args.artifacts, "http-example-form-%s.png" % build)
        driver.save_screenshot(form_shot)

        # The bytes of the answer, for the form as this browser encodes it:
        # the values must come back HTML-escaped, not as markup.
        raw = driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const form = document.querySelector('form');
            fetch(form.action, {method: 'POST', body: new URLSearchParams(new FormData(form))})
                .then(r => r.text()).then(done, e => done('fetch failed: ' + e));""")
        for field, value in VALUES.items():
            expected = "<b>%s</b>: <span class=\"value\">%s</span>" % (field, html_escape(value))
            if expected not in raw:
                failures.append("the answer lacks %r:\n%s" % (expected, raw))

        driver.find_element(By.ID, "send").click()
        wait.until(expected_conditions.presence_of_element_located((By.ID, "echo")))
        rows = driver.find_elements(By.CSS_SELECTOR, "#echo li")
        echoed = {}
        for row in rows:
            name = row.find_element(By.TAG_NAME, "b").get_property("textContent")
            echoed[name] = row.find_element(By.CLASS_NAME, "value").get_property("textContent")
        if echoed != VALUES:
            failures.append("echoed %r, typed %r" % (echoed, VALUES))
        if driver.find_elements(By.ID, "injected"):
            failures.append("the typed markup became an element of the page")
        echo_shot = os.path.join(args.artifacts, "http-example-echo-%s.png" % build)
        driver.save_screenshot(echo_shot)
        print("screenshots:", form_shot, echo_shot)
    finally:
        if driver is not None:
            signal.alarm(QUIT_SECONDS)
            try:
                driver.quit()
            except (WebDriverException, OutOfTime):
                failures.append("the browser did not quit:\n" + traceback.format_exc())
        signal.alarm(0)
        status, err = server.stop()
        if status != 128 + signal.SIGTERM:
            failures.append("sockhost ended with %r:\n%s" % (status, err))
        if "sockhost: live blocks at exit: 0\n" not in err:
            failures.append("sockhost left blocks live:\n" + err)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sockhost", required=True)
    parser.add_argument("--example", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--unicode", action="store_true")
    args = parser.parse_args()
    args.sockhost = os.path.abspath(args.sockhost)
    args.example = os.path.abspath(args.example)
    args.artifacts = os.path.abspath(args.artifacts)

    become_subreaper()
    # Where the machine allows it, the server and the browser share a network
    # with nothing but loopback; the browser's flags keep it quiet either way.
    if enter_loopback_namespace():
        print("in a network namespace of its own: loopback only")
    else:
        print("no network namespace on this machine: the browser's flags alone keep it off the network")
    directory = tempfile.mkdtemp(prefix="sockwell-browser-")
    failures = []
    run_then_reap(lambda: run(args, directory, failures), failures, STOP_SECONDS)
    if failures:
        for log in ("chromedriver.log",):
            path = os.path.join(directory, log)
            if os.path.exists(path):
                with open(path, errors="replace") as text:
                    print("--- %s (last lines)\n%s" % (log, "".join(text.readlines()[-40:])))
    shutil.rmtree(directory, ignore_errors=True)
    return report(failures, "passed (%s build)" % ("unicode" if args.unicode else "8-bit"))


if __name__ == "__main__":
    sys.exit(main())
