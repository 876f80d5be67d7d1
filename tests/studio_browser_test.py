#!/usr/bin/python3
"""seedsift-studio's page in headless Chromium, driven through Selenium.

Starts the server on a free port of 127.0.0.1 and stops it; paints by
keyboard and by paste, checks that the estimate appears, that the search
lists what seedsift-search prints, that a cancelled search is gone and that
a reader error is marked at its cell. A screenshot of the page is left in
the test's temporary directory, whose path is printed.

Usage: studio_browser_test.py STUDIO SEARCH FLOOR EXAMPLE_TABLE
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

STUDIO, SEARCH, FLOOR, EXAMPLE = sys.argv[1:5]
# Long enough for the estimate of the whole example table on a busy
# machine; a page that works answers in seconds.
WAIT_SECONDS = 240


class StudioPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="seedsift-studio-test-")
        cls.server = subprocess.Popen(
            [STUDIO, "--port", "0", "--threads", "2"],
            stdout=subprocess.PIPE, text=True)
        cls.address = cls.server.stdout.readline().strip()
        query = urllib.parse.urlparse(cls.address)
        cls.origin = f"{query.scheme}://{query.netloc}"
        cls.token = urllib.parse.parse_qs(query.query)["token"][0]
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for argument in ["--headless=new", "--no-sandbox",
                         "--disable-dev-shm-usage", "--window-size=1700,1300",
                         f"--user-data-dir={cls.dir}/profile"]:
            options.add_argument(argument)
        cls.driver = webdriver.Chrome(
            service=Service(executable_path="/usr/bin/chromedriver"),
            options=options)
        cls.driver.get(cls.address)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.send_signal(signal.SIGINT)
        status = cls.server.wait(timeout=10)
        shutil.rmtree(f"{cls.dir}/profile", ignore_errors=True)
        if status != 0:
            raise AssertionError(f"seedsift-studio ended with status {status}")

    def setUp(self):
        self.driver.find_element(By.ID, "clear").click()
        self.wait_for(lambda: self.text("blocks-count") == "0 blocks")

    def wait_for(self, condition):
        return WebDriverWait(self.driver, WAIT_SECONDS, 0.1).until(
            lambda driver: condition())

    def text(self, element_id):
        return self.driver.find_element(By.ID, element_id).text

    def set_value(self, element_id, value):
        self.driver.execute_script(
            "const e = document.getElementById(arguments[0]);"
            "e.value = arguments[1];"
            "e.dispatchEvent(new Event('change'));", element_id, value)

    def paste(self, text):
        # Typed through the page's own setter: send_keys of a whole file
        # would type it key by key.
        self.driver.execute_script(
            "document.getElementById('paste').value = arguments[0];", text)
        self.driver.find_element(By.ID, "read").click()

    def status(self):
        request = urllib.request.Request(
            f"{self.origin}/api/status",
            headers={"X-Seedsift-Token": self.token})
        with urllib.request.urlopen(request) as response:
            return json.load(response)

    def search(self, space, first="", last=""):
        Select(self.driver.find_element(By.ID, "space")).select_by_value(space)
        if space == "custom":
            self.set_value("first", first)
            self.set_value("last", last)
        self.driver.find_element(By.ID, "start").click()

    def test_keyboard_paints_and_undo_takes_back(self):
        self.set_value("area-x", "-3")
        self.set_value("area-z", "7")
        layers = self.driver.find_element(By.ID, "layers")
        self.driver.execute_script("arguments[0].focus();", layers)
        layers.send_keys(Keys.HOME, "bn", Keys.ENTER, "u.", "]", "#")
        self.wait_for(lambda: self.text("blocks-count") == "4 blocks")
        table = self.driver.execute_script(
            "return localStorage.getItem('seedsift-studio')")
        self.assertEqual(sorted(json.loads(table)["cells"]),
                         sorted([["-3 -60 7", 1], ["-2 -60 7", 0],
                                 ["-2 -60 8", 0], ["-1 -61 8", 1]]))
        layers.send_keys(Keys.CONTROL, "z")
        self.wait_for(lambda: self.text("blocks-count") == "3 blocks")

    def test_reader_error_is_marked_at_its_cell(self):
        self.paste("layer y=-61 x=10 z=20\n#.#\n #x#\n")
        mark = self.wait_for(lambda: self.driver.find_elements(
            By.CSS_SELECTOR, ".mark.error"))
        self.assertEqual(mark[0].get_attribute("data-block"), "11 -61 21")
        self.assertTrue(self.text("table-error").startswith("table:3:3: error:"))

    def example(self, blocks=None):
        with open(EXAMPLE) as file:
            lines = [line for line in file
                     if line.strip() and not line.startswith("#")]
        return "".join(lines[:blocks])

    def test_estimate_appears(self):
        self.paste(self.example(5))
        self.wait_for(lambda: self.text("blocks-count") == "5 blocks")
        self.wait_for(lambda: self.text("expected") not in ("", "–"))
        self.assertRegex(self.text("expected"), r"^[0-9.e+-]+$")
        self.assertRegex(self.text("verdict"), r"\w")

    def test_search_lists_what_the_program_prints(self):
        # The example world's floor, as seedsift-floor prints it: four layer
        # grids of 14 x 6 blocks.
        floor = subprocess.run(
            [FLOOR, "--seed", "123456789", "--x", "-212..-199", "--z",
             "310..315"], capture_output=True, text=True, check=True).stdout
        self.paste(floor)
        self.wait_for(lambda: self.text("blocks-count") == "336 blocks")
        self.search("custom", "123456000", "123457000")
        self.wait_for(lambda: "done" in self.text("progress-text"))
        seeds = [item.text for item in
                 self.driver.find_elements(By.CSS_SELECTOR, "#seeds li")]
        table = os.path.join(self.dir, "floor.txt")
        with open(table, "w") as file:
            file.write(floor)
        program = subprocess.run(
            [SEARCH, "--quiet", "--blocks", table, "--first", "123456000",
             "--last", "123457000"], capture_output=True, text=True,
            check=True)
        self.assertEqual(seeds, program.stdout.split())
        self.assertIn("123456789", seeds)
        self.wait_for(lambda: self.text("expected") not in ("", "–"))
        shot = os.path.join(self.dir, "studio.png")
        self.driver.save_screenshot(shot)
        print(f"screenshot: {shot}", file=sys.stderr)

    def test_cancel_leaves_no_search(self):
        self.paste(self.example())
        self.wait_for(lambda: self.text("blocks-count") == "21 blocks")
        self.search("lcg48")
        self.wait_for(lambda: "seeds/s" in self.text("progress-text"))
        self.assertTrue(self.status()["busy"])
        self.driver.find_element(By.ID, "cancel").click()
        self.wait_for(lambda: "cancelled" in self.text("progress-text"))
        self.wait_for(lambda: not self.status()["busy"])


def stop_on_signal(number, frame):
    """A test stopped from outside (ctest's timeout) still stops the server
    and the browser: the class's teardown runs on the way out."""
    raise KeyboardInterrupt


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, stop_on_signal)
    try:
        unittest.main(argv=sys.argv[:1])
    finally:
        if getattr(StudioPage, "server", None) and \
                StudioPage.server.poll() is None:
            StudioPage.driver.quit()
            StudioPage.server.send_signal(signal.SIGINT)
            StudioPage.server.wait(timeout=10)
