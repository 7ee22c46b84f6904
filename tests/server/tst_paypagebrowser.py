#!/usr/bin/env python3
"""The storefront's payment page in a real browser: headless Chromium driven through Selenium.

The storefront runs on a free port of 127.0.0.1; an order is created as the assistant creates it, the
address is read out of the order's QR code as a phone's scanner reads it, and the browser opens that
address, finds the page's Chinese texts, presses the pay button and lands on the page of the paid order.
A screenshot of the page before and after the press is kept beside the given path.
"""
import argparse
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

VERSION = "20240111140552"
PHONE = "13800000012"
ARGS = None


def post_form(url, fields):
    data = urllib.parse.urlencode(fields).encode()
    with urllib.request.urlopen(urllib.request.Request(url, data=data), timeout=30) as answer:
        return json.loads(answer.read().decode("utf-8"))


class PayPageInBrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="tessara-paypage.")
        cls.server = subprocess.Popen(
            [ARGS.storefront, "--port", "0", "--data", os.path.join(cls.scratch, "data"), "--demo-size", "64"],
            stdout=subprocess.PIPE, text=True)
        cls.base = None
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            line = cls.server.stdout.readline()
            if not line:
                break
            match = re.search(r"listening on (http://127\.0\.0\.1:\d+)", line)
            if match:
                cls.base = match.group(1)
                break
        if not cls.base:
            cls.server.kill()
            raise RuntimeError("the storefront did not start")

        # A profile, cache and home of the test's own: the run may be root's, without any desktop.
        home = os.path.join(cls.scratch, "home")
        os.makedirs(home)
        environment = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, XDG_CACHE_HOME=home)
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                         "--no-first-run", "--lang=zh-CN", "--window-size=640,900",
                         "--user-data-dir=" + os.path.join(cls.scratch, "profile")):
            options.add_argument(argument)
        service = Service(executable_path="/usr/bin/chromedriver", env=environment)
        cls.browser = webdriver.Chrome(service=service, options=options)
        cls.browser.set_page_load_timeout(30)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.server.terminate()
        try:
            cls.server.wait(15)
        except subprocess.TimeoutExpired:
            cls.server.kill()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def scanned_pay_address(self):
        created = post_form(self.base + "/api/soft/create",
                            {"version": VERSION, "id": "2", "phone": PHONE, "channel": "id1024"})
        wechat = next(order for order in created["data"]["orders"] if order["type"] == 1)
        picture = os.path.join(self.scratch, "qr.png")
        with open(picture, "wb") as file:
            file.write(base64.b64decode(wechat["image"]))
        scanned = subprocess.run([ARGS.zbarimg, "--raw", "-q", picture], capture_output=True, text=True, timeout=30)
        return wechat["order_sn"], scanned.stdout.strip()

    def screenshot(self, suffix):
        stem, extension = os.path.splitext(ARGS.screenshot)
        path = stem + suffix + extension
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        self.assertTrue(self.browser.save_screenshot(path), path)

    def test_scanned_address_opens_the_order_and_the_button_pays_it(self):
        order_sn, address = self.scanned_pay_address()
        self.assertEqual(address, "%s/pay/%s?type=1" % (self.base, order_sn))

        self.browser.get(address)
        self.assertEqual(self.browser.title, "模拟支付 · Tessara 演示商店")
        self.assertEqual(self.browser.execute_script("return document.characterSet"), "UTF-8")
        text = self.browser.find_element(By.TAG_NAME, "body").text
        for expected in ("模拟支付（微信支付）", "这是模拟支付，不会产生任何真实扣款。", "订单号", order_sn, "商品",
                         "Tessara 2018", "金额", "绑定手机号", "138****0012", "下单时间", "待支付"):
            self.assertIn(expected, text)
        self.assertNotIn("已支付（", text)
        # The Chinese texts are laid out as glyphs of a real font: a line of them is as wide as its
        # characters, not a row of equal boxes of no width.
        heading = self.browser.find_element(By.TAG_NAME, "h2")
        self.assertGreater(heading.size["width"], 100)
        button = self.browser.find_element(By.CSS_SELECTOR, "form button[type=submit]")
        self.assertEqual(button.text, "模拟支付：将订单标记为已支付")
        self.assertTrue(button.is_displayed() and button.is_enabled())
        self.screenshot("")

        # Not paid until the button is pressed.
        check = post_form(self.base + "/api/soft/check", {"version": VERSION, "id": order_sn})
        self.assertIsNone(check["data"])

        button.click()
        # The form's answer replaces the page: a body read while it is swapped is gone, and read again.
        WebDriverWait(self.browser, 30, ignored_exceptions=(StaleElementReferenceException,)).until(
            lambda browser: "已支付（" in browser.find_element(By.TAG_NAME, "body").text)
        self.assertEqual(self.browser.current_url, address)
        text = self.browser.find_element(By.TAG_NAME, "body").text
        self.assertRegex(text, r"已支付（微信支付，\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}）")
        self.assertIn("订单已标记为已支付，安装助手会在几秒内确认并开始提供下载。", text)
        self.assertEqual(self.browser.find_elements(By.TAG_NAME, "button"), [])
        self.screenshot("-paid")

        check = post_form(self.base + "/api/soft/check", {"version": VERSION, "id": order_sn})
        self.assertEqual(check["data"]["order_sn"], order_sn)
        self.assertEqual(check["data"]["payby"], 1)
        # Reloading the paid page shows it again and pays nothing twice.
        self.browser.refresh()
        self.assertIn("已支付（微信支付，", self.browser.find_element(By.TAG_NAME, "body").text)
        listed = post_form(self.base + "/api/soft/orders", {"version": VERSION, "phone": PHONE})
        self.assertEqual([order["order_sn"] for order in listed["data"]["orders"]], [order_sn])


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--storefront", required=True)
    parser.add_argument("--zbarimg", required=True)
    parser.add_argument("--screenshot", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
