#!/usr/bin/python3
"""zt-withrottle's web throttle end to end, in a real browser: headless Chromium
driven through its own automation (Selenium, chromedriver), against zt-sim, the real
zt-server (on the suite's ports 5550/5551) and the real zt-withrottle, each run as a
program in a sandbox of its own. The simulated layout is read through zt-sim's
console ("status"). Every wait is for a condition, with a generous time-out.

ZT_BIN_DIR names the folder of the built programs. ZT_SHOTS, when set, is a folder
where the page is saved at a phone's size (390 x 844) in English and German."""

import os
import queue
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

BIN = os.environ.get("ZT_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))
WAIT = 30  # seconds: a loaded CI machine, never a measure of speed


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, condition, timeout=WAIT):
    """Waits until condition() is true (WebDriverWait's polling, without a browser)."""
    return WebDriverWait(None, timeout, poll_frequency=0.1).until(lambda _: condition(), what)


class Program:
    """A program of the suite with its standard error (and output) read line by line."""

    def __init__(self, name, args, env, stdin=False):
        self.lines = queue.Queue()
        self.log = []
        self.process = subprocess.Popen(
            [os.path.join(BIN, name)] + args, env=env, text=True, bufsize=1,
            stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.log.append(line.rstrip("\n"))
            self.lines.put(line.rstrip("\n"))

    def logged(self, text):
        return any(text in line for line in self.log)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Simulator(Program):
    def status(self):
        """zt-sim's whole status, up to its traffic line."""
        while not self.lines.empty():
            self.lines.get_nowait()
        self.process.stdin.write("status\n")
        self.process.stdin.flush()
        out = []
        while True:
            line = self.lines.get(timeout=WAIT)
            out.append(line)
            if line.startswith("traffic:"):
                return out

    def loco(self, address):
        """Locomotive `address`'s line: 'N: 28 steps, forward, step 3/28 (...), functions F0 ...'."""
        for line in self.status():
            if line.strip().startswith(f"{address}:"):
                return line.strip()
        return ""

    def command(self, text):
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()


def functions_of(line):
    m = re.search(r"functions ([^,]*)", line)
    return set(m.group(1).split()) if m else set()


class WebThrottle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="zt-web-")
        env = dict(os.environ)
        env.update({
            "ZT_SETTINGS": os.path.join(cls.dir, "settings.ini"),
            "ZT_PORT_DIR": os.path.join(cls.dir, "ports"),
            "ZT_PORT_DEFAULTS": "0",
            "ZT_RUNTIME_DIR": cls.dir,
            "XDG_STATE_HOME": os.path.join(cls.dir, "state"),
        })
        os.makedirs(env["ZT_PORT_DIR"])
        with open(env["ZT_SETTINGS"], "w") as f:
            f.write("[SOFTWARE\\Vemo Vavodavuvi\\ZT-Server\\Settings]\nLang=100\n")
        with open(os.path.join(cls.dir, "withrottle-roster.txt"), "w") as f:
            f.write("Shunter;3;Light;Bell;Horn\nRailcar;12\n")
        cls.env = env
        cls.programs = []
        cls.sim = Simulator("zt-sim", ["--port", "1", "--port-dir", env["ZT_PORT_DIR"]], env, stdin=True)
        cls.programs.append(cls.sim)
        wait_for("zt-sim's port", lambda: os.path.exists(os.path.join(env["ZT_PORT_DIR"], "port1")))
        cls.server = Program("zt-server", ["--headless"], env)
        cls.programs.append(cls.server)
        wait_for("zt-server on 5550", lambda: cls.server.logged("command port 5550"))
        cls.port = free_port()
        cls.web_port = free_port()
        cls.bridge = Program("zt-withrottle", ["--no-mdns", "--listen", "127.0.0.1", "--port", str(cls.port),
                                               "--web-port", str(cls.web_port)], env)
        cls.programs.append(cls.bridge)
        wait_for("the bridge's connection", lambda: cls.bridge.logged("connected to zt-server"))
        cls.url = f"http://127.0.0.1:{cls.web_port}/"
        cls.driver = cls.browser("en-US")

    @classmethod
    def browser(cls, language):
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=390,844",
                  f"--lang={language}", f"--user-data-dir={tempfile.mkdtemp(dir=cls.dir)}"):
            options.add_argument(a)
        options.add_experimental_option("prefs", {"intl.accept_languages": language})
        driver = webdriver.Chrome(service=Service(shutil.which("chromedriver") or "/usr/bin/chromedriver"),
                                  options=options)
        # The page as a phone shows it: 390 x 844 CSS pixels.
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
        return driver

    @classmethod
    def tearDownClass(cls):
        for d in getattr(cls, "extra_drivers", []):
            d.quit()
        cls.driver.quit()
        cls.sim.command("quit")
        for p in reversed(cls.programs):
            p.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)
        # The bridge ends cleanly on SIGTERM; in the sanitizer build a leak or
        # another finding gives another status.
        status = cls.bridge.process.returncode
        if status != 0:
            raise AssertionError(f"zt-withrottle ended with {status}:\n" + "\n".join(cls.bridge.log[-40:]))

    # -- helpers

    def el(self, id_, driver=None):
        return (driver or self.driver).find_element(By.ID, id_)

    def until(self, what, condition, driver=None):
        return WebDriverWait(driver or self.driver, WAIT, poll_frequency=0.1).until(lambda _: condition(), what)

    def loco_is(self, address, pattern):
        self.until(f"locomotive {address} matching {pattern!r}",
                   lambda: re.search(pattern, self.sim.loco(address)) is not None)

    def open_page(self, driver=None):
        d = driver or self.driver
        d.get(self.url)
        self.until("the page connected", lambda: self.el("connection", d).get_attribute("class") == "up", d)

    def pick(self, address, driver=None):
        d = driver or self.driver
        self.until("the roster", lambda: len(Select(self.el("roster", d)).options) > 1, d)
        Select(self.el("roster", d)).select_by_value(str(address))
        self.until(f"locomotive {address} acquired", lambda: self.el("speedvalue", d).text != "…", d)

    def set_slider(self, value, driver=None):
        d = driver or self.driver
        slider = self.el("speed", d)
        slider.send_keys(Keys.HOME)
        slider.send_keys(Keys.ARROW_RIGHT * value)

    # -- the tests, in order: each builds on the page the previous one left

    def test_1_pick_and_drive(self):
        self.open_page()
        self.pick(3)
        # The station's state: 28 steps, F0 on; the roster's labels.
        self.until("28 steps shown", lambda: "28" in self.el("steps").text)
        self.until("F0 lit", lambda: "on" in self.el("f0").get_attribute("class"))
        self.assertEqual(self.el("f1").text, "F1 Bell")
        self.assertNotIn("on", self.el("f1").get_attribute("class"))
        # 63 of 126 is step 14 of 28, forward.
        self.set_slider(63)
        self.loco_is(3, r"forward, step 14/28")
        self.until("63 shown", lambda: self.el("speedvalue").text == "63")
        self.el("speed").send_keys(Keys.END)
        self.loco_is(3, r"step 28/28")

    def test_2_functions(self):
        f0 = self.el("f0")
        f0.click()
        self.until("F0 off at the locomotive", lambda: "F0" not in functions_of(self.sim.loco(3)))
        self.until("F0 dark", lambda: "on" not in f0.get_attribute("class"))
        f0.click()
        self.until("F0 on at the locomotive", lambda: "F0" in functions_of(self.sim.loco(3)))
        self.until("F0 lit", lambda: "on" in f0.get_attribute("class"))
        # F2 is momentary at the station: on while the button is held, off after.
        f2 = self.el("f2")
        ActionChains(self.driver).click_and_hold(f2).perform()
        self.until("F2 on while held", lambda: "F2" in functions_of(self.sim.loco(3)))
        self.until("F2 lit while held", lambda: "on" in f2.get_attribute("class"))
        ActionChains(self.driver).release(f2).perform()
        self.until("F2 off once let go", lambda: "F2" not in functions_of(self.sim.loco(3)))
        self.until("F2 dark", lambda: "on" not in f2.get_attribute("class"))

    def test_3_change_from_another_client(self):
        # Another client of zt-server (a tramix, say) stops locomotive 3 and turns
        # it to reverse: E4 12 (28 steps), address 00 03, speed byte 00, check F5.
        with socket.create_connection(("127.0.0.1", 5550), timeout=WAIT) as other:
            other.sendall(b"E412000300F5\r\n")
            self.loco_is(3, r"reverse, step 0/28")
            self.until("reverse and 0 on the page", lambda: self.el("speedvalue").text == "0"
                       and "on" in self.el("reverse").get_attribute("class"))

    def test_4_stop_and_power(self):
        self.el("forward").click()
        self.set_slider(126)
        self.loco_is(3, r"forward, step 28/28")
        self.el("stop").click()
        self.loco_is(3, r"emergency stop")
        self.until("0 after STOP", lambda: self.el("speedvalue").text == "0")
        power = self.el("power")
        self.until("power shown on", lambda: power.get_attribute("class") == "on")
        power.click()
        self.until("the station stopped", lambda: "normal operation" not in self.sim.status()[0])
        self.until("power shown off", lambda: power.get_attribute("class") == "off")
        power.click()
        self.until("the station runs", lambda: "normal operation" in self.sim.status()[0])
        self.until("power shown on", lambda: power.get_attribute("class") == "on")

    def test_5_closed_tab_stops_its_locomotive(self):
        first = self.driver.current_window_handle
        self.driver.switch_to.new_window("tab")
        self.open_page()
        self.pick(12)
        self.set_slider(126)
        self.loco_is(12, r"step 14/14")
        self.driver.close()
        self.driver.switch_to.window(first)
        self.loco_is(12, r"step 0/14")

    def test_6_thirty_third_is_refused(self):
        # The page holds one place; 31 apps fill the bridge.
        phones = []
        try:
            for i in range(31):
                s = socket.create_connection(("127.0.0.1", self.port), timeout=WAIT)
                s.sendall(f"NPhone {i}\n".encode())
                phones.append(s)
            for s in phones:  # each was greeted (and so counted) before the next test
                data = b""
                while b"*10" not in data:
                    data += s.recv(4096)
            # A 33rd app is told why.
            with socket.create_connection(("127.0.0.1", self.port), timeout=WAIT) as app:
                data = b""
                while b"\n" not in data:
                    chunk = app.recv(4096)
                    if not chunk:
                        break
                    data += chunk
                self.assertIn(b"HMThis bridge serves 32 phones at most", data)
            # A 33rd browser tab too.
            other = self.browser("en-US")
            self.__class__.extra_drivers = [other]
            other.get(self.url)
            self.until("the refusal on the page",
                       lambda: "32 phones" in self.el("message", other).text, other)
            other.quit()
            self.__class__.extra_drivers = []
        finally:
            for s in phones:
                s.close()

    def test_7_steal_is_a_question(self):
        # A German page asks for locomotive 3, which the first page holds.
        shots = os.environ.get("ZT_SHOTS")
        d = self.browser("de-DE")
        self.__class__.extra_drivers = [d]
        try:
            self.open_page(d)
            self.until("German texts", lambda: self.el("take", d).text == "Fahren", d)
            self.pick(12, d)
            if shots:
                self.set_slider(40, d)
                self.until("40 shown", lambda: self.el("speedvalue", d).text == "40", d)
                d.save_screenshot(os.path.join(shots, "web-throttle-de.png"))
                self.driver.save_screenshot(os.path.join(shots, "web-throttle-en.png"))
            self.el("add", d).click()
            Select(self.el("roster", d)).select_by_value("3")
            self.until("the steal question", lambda: self.el("steal", d).is_displayed(), d)
            self.assertIn("3", self.el("stealtext", d).text)
            if shots:
                d.save_screenshot(os.path.join(shots, "web-throttle-de-steal.png"))
            self.el("stealyes", d).click()
            self.until("locomotive 3 on the German page", lambda: self.el("speedvalue", d).text != "…", d)
            # The first page is told, and no longer shows it as its own.
            self.until("the first page told", lambda: "3" in self.el("message").text
                       and "taken over" in self.el("message").text)
            self.until("the first page's tab gone", lambda: not self.driver.find_elements(By.ID, "tab3"))
        finally:
            d.quit()
            self.__class__.extra_drivers = []


if __name__ == "__main__":
    unittest.main(verbosity=2)
