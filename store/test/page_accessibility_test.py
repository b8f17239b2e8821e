#!/usr/bin/env python3
"""The demo store page checked as a keyboard and screen-reader user meets it, in headless Chromium.

    page_accessibility_test.py PAGE_FOLDER AXE_MIN_JS

The page is served from PAGE_FOLDER with a small catalogue by a server of this script, and opened
with stand-ins of the application's page functions, so that it shows what it shows inside the
application: cards with every kind of state, jobs running, paused and installing, notices. axe-core
must find no violation in any of these states, and the keyboard alone (Tab, Enter) must reach every
control, show where it is, and carry a user through signing in, starting an install and pausing it.

Chromium is driven by chromedriver through its WebDriver protocol (a few HTTP calls, below).
"""

import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

PAGE_FOLDER = None
AXE_SOURCE = None

CATALOGUE = {
    "products": [
        {"type": "sound", "id": 101, "name": "Felt Piano", "version": "1.1.0", "description": "A piano.",
         "size": 5 * 1048576, "files": [{"name": "Felt Piano.zyb", "size": 5 * 1048576, "link": "http://x/1.rar"}]},
        {"type": "sound", "id": 102, "name": "Glass Textures", "version": "2.0.1", "description": "Glass.",
         "size": 3 * 1048576, "files": [{"name": "Glass A.zyb", "size": 3 * 1048576, "link": "http://x/2.rar"}]},
        {"type": "sound", "id": 103, "name": "Analog Drums", "version": "1.0.3", "description": "Drums.",
         "size": 2 * 1048576, "files": [{"name": "Drums.zyb", "size": 2 * 1048576, "link": "http://x/3.rar"}]},
        {"type": "sound", "id": 104, "name": "Choir", "version": "1.0.0", "description": "Voices.",
         "size": 2 * 1048576, "files": [{"name": "Choir.zyb", "size": 2 * 1048576, "link": "http://x/4.rar"}]},
        {"type": "soft", "id": 201, "name": "Tavik Tuner", "version": "1.1.0", "description": "A tuner.",
         "size": 1048576, "files": [{"name": "tuner", "size": 1048576, "link": "http://x/t"}]},
    ]
}

# The application's page functions as the page finds them inside the application: each call is
# recorded; the products answer shows one bank installed, one with an update, one offline.
PAGE_FUNCTIONS = r"""
(() => {
  window.calls = [];
  const installed = [
    { id: 101, installed: false, version: '0.0.0', path: '' },
    { id: 102, installed: true, version: '2.0.1', path: '/banks' },
    { id: 103, installed: true, version: '1.0.0', path: '/banks' },
    { id: 104, installed: true, version: '1.0.0', path: '/usb', offline: true, folder: '/media/usb' },
    { id: 201, installed: true, version: '1.1.0', path: '' },
  ];
  for (const name of ['clientProducts', 'clientDownload', 'clientPause', 'clientResume', 'clientCancel',
                      'clientVerify', 'clientDelete', 'clientLogin', 'clientURL', 'clientPreferences',
                      'clientJSLog']) {
    window[name] = (argument) => {
      window.calls.push([name, argument]);
      return Promise.resolve(name === 'clientProducts' ? installed : null);
    };
  }
})();
"""


class PageServer(http.server.ThreadingHTTPServer):
    daemon_threads = True


class PageHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type="application/json"):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/api/catalogue":
            return self.answer(200, json.dumps(CATALOGUE))
        if path == "/api/account":
            return self.answer(404, "{}")
        if path == "/scenario.js":
            return self.answer(200, "", "text/javascript")
        name = "index.html" if path == "/" else path.lstrip("/")
        types = {".html": "text/html", ".css": "text/css", ".js": "text/javascript"}
        if "/" in name or name.startswith(".") or not os.path.isfile(os.path.join(PAGE_FOLDER, name)):
            return self.answer(404, "not found", "text/plain")
        with open(os.path.join(PAGE_FOLDER, name), "rb") as f:
            return self.answer(200, f.read(), types.get(os.path.splitext(name)[1], "text/plain"))

    def do_POST(self):
        if self.path == "/api/login":
            length = int(self.headers.get("Content-Length", "0"))
            self.rfile.read(length)
            return self.answer(200, json.dumps({"name": "Demo User", "token": "t0k3n"}))
        return self.answer(404, "{}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriver:
    """The few WebDriver calls the checks need, over chromedriver's HTTP interface."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        capabilities = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {
                "binary": shutil.which("chromium") or "/usr/bin/chromium",
                "args": ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                         "--window-size=1400,1000", "--no-first-run"],
            }}}}
        self.session = self.call("POST", "/session", capabilities)["sessionId"]

    def call(self, method, path, body=None):
        data = json.dumps(body if body is not None else {}).encode() if method == "POST" else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=120) as response:
                return json.loads(response.read())["value"]
        except urllib.error.HTTPError as error:
            raise RuntimeError(f"WebDriver {method} {path}: {error.read().decode(errors='replace')}") from None

    def session_call(self, method, path, body=None):
        return self.call(method, f"/session/{self.session}{path}", body)

    def cdp(self, command, params):
        return self.session_call("POST", "/goog/cdp/execute", {"cmd": command, "params": params})

    def open(self, url):
        self.session_call("POST", "/url", {"url": url})

    def run(self, script, *args):
        return self.session_call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        return self.session_call("POST", "/execute/async", {"script": script, "args": list(args)})

    def keys(self, *keys):
        """Presses and releases each key (WebDriver key codes: Tab, Enter) in turn."""
        actions = []
        for key in keys:
            actions += [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
        self.session_call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})

    def quit(self):
        try:
            self.call("DELETE", f"/session/{self.session}")
        except Exception:
            pass


TAB = "\ue004"
ENTER = "\ue007"

# What has the focus, as a user would name it, and whether the focus ring is drawn.
FOCUSED = r"""
const e = document.activeElement;
if (!e || e === document.body) return null;
const style = getComputedStyle(e);
const card = e.closest('.card');
return {
  id: e.id, action: e.dataset ? (e.dataset.action || '') : '', tag: e.tagName.toLowerCase(),
  text: (e.textContent || '').trim(), card: card ? Number(card.dataset.productId) : null,
  ring: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2,
};
"""


class StorePageAccessibility(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = PageServer(("127.0.0.1", 0), PageHandler)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.url = f"http://127.0.0.1:{cls.server.server_address[1]}/"
        cls.profile = tempfile.mkdtemp(prefix="page-a11y-")
        port = free_port()
        cls.chromedriver = subprocess.Popen(
            [shutil.which("chromedriver") or "/usr/bin/chromedriver", f"--port={port}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env={**os.environ, "HOME": cls.profile})
        try:
            deadline = time.time() + 30
            while True:
                try:
                    urllib.request.urlopen(f"http://127.0.0.1:{port}/status", timeout=2).read()
                    break
                except OSError:
                    if time.time() > deadline or cls.chromedriver.poll() is not None:
                        raise RuntimeError("chromedriver did not start")
                    time.sleep(0.1)
            cls.driver = WebDriver(port)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "driver", None) is not None:
            cls.driver.quit()
        cls.chromedriver.terminate()
        try:
            cls.chromedriver.wait(timeout=10)
        except subprocess.TimeoutExpired:
            cls.chromedriver.kill()
            cls.chromedriver.wait()
        cls.server.shutdown()
        cls.server.server_close()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def open_page(self):
        d = self.driver
        d.open("about:blank")
        if not getattr(StorePageAccessibility, "functions_added", False):
            d.cdp("Page.addScriptToEvaluateOnNewDocument", {"source": PAGE_FUNCTIONS})
            StorePageAccessibility.functions_added = True
        d.open(self.url)
        deadline = time.time() + 30
        while d.run("return document.body.dataset.ready === 'true' && document.querySelectorAll('.card').length") != 5:
            self.assertLess(time.time(), deadline, "the page did not get ready")
            time.sleep(0.05)

    def route(self, message):
        self.driver.run("window.VarnoClientRouter.call(arguments[0]);", message)

    def axe_violations(self):
        d = self.driver
        if not d.run("return typeof window.axe === 'object';"):
            d.run(AXE_SOURCE + "\nreturn true;")
        result = d.run_async("const done = arguments[arguments.length - 1];"
                             "axe.run(document).then((r) => done(r.violations), (e) => done([{id: 'axe failed: ' + e}]));")
        return [f"{v['id']}: {v.get('help', '')} at {[n['target'] for n in v.get('nodes', [])]}" for v in result]

    def focused(self):
        return self.driver.run(FOCUSED)

    def tab_until(self, predicate, limit=60):
        """Presses Tab until the focused control matches; every control passed shows the ring."""
        for _ in range(limit):
            self.driver.keys(TAB)
            focused = self.focused()
            if focused is not None:
                self.assertTrue(focused["ring"], f"no visible focus on {focused}")
                if predicate(focused):
                    return focused
        self.fail("Tab never reached the control")

    def test_no_axe_violations_in_any_state(self):
        self.open_page()
        states = {}
        states["signed out"] = self.axe_violations()
        self.driver.run("document.getElementById('login-form').requestSubmit();")
        deadline = time.time() + 10
        while not self.driver.run("return !document.getElementById('signed-in').hidden;"):
            self.assertLess(time.time(), deadline)
            time.sleep(0.05)
        states["signed in"] = self.axe_violations()
        self.route(["setDownloadData", [
            {"id_product": 101, "status": "Downloading", "paused": False, "progress": 42.5, "speed": 2.5},
            {"id_product": 103, "status": "Downloading", "paused": True, "progress": 10.0, "speed": 0.0},
            {"id_product": 201, "status": "Installing", "paused": False, "progress": 0.0, "speed": 0.0},
        ]])
        self.route(["notify", {"type": "checkSuccess", "id_product": 102}])
        self.route(["notify", {"type": "installError", "id_product": 103, "error": "CURL: 404"}])
        states["jobs and notices"] = self.axe_violations()
        for state, violations in states.items():
            with self.subTest(state=state):
                self.assertEqual(violations, [])

    def test_keyboard_alone_signs_in_installs_and_pauses(self):
        self.open_page()
        d = self.driver
        d.run("document.activeElement && document.activeElement.blur(); window.calls.length = 0;")

        self.tab_until(lambda f: f["id"] == "login-user")
        self.tab_until(lambda f: f["id"] == "login-password")
        self.tab_until(lambda f: f["id"] == "login-button")
        d.keys(ENTER)
        deadline = time.time() + 10
        while not d.run("return !document.getElementById('signed-in').hidden;"):
            self.assertLess(time.time(), deadline, "Enter on Sign in did not sign in")
            time.sleep(0.05)
        self.assertEqual(self.focused()["id"], "sign-out-button", "the focus follows the sign-in")

        # Every offered action of every card is on the way.
        seen = set()
        self.tab_until(lambda f: seen.add((f["card"], f["action"])) or (f["card"], f["action"]) == (201, "delete"))
        offered = set(map(tuple, d.run(
            "return [...document.querySelectorAll('.card button[data-action]')].filter((b) => !b.hidden)"
            ".map((b) => [Number(b.closest('.card').dataset.productId), b.dataset.action]);")))
        self.assertEqual(offered - seen, set())

        # Install the piano with Enter; once its job shows, the focus is on Pause, and Enter pauses.
        d.run("document.activeElement.blur();")
        self.tab_until(lambda f: (f["card"], f["action"]) == (101, "install"))
        d.keys(ENTER)
        self.assertEqual(d.run("return window.calls.filter((c) => c[0] === 'clientDownload').map((c) => c[1].id);"),
                         [101])
        self.route(["setDownloadData", [
            {"id_product": 101, "status": "Downloading", "paused": False, "progress": 5.0, "speed": 1.0}]])
        self.assertEqual((self.focused()["card"], self.focused()["action"]), (101, "pause"))
        d.keys(ENTER)
        self.assertEqual(d.run("return window.calls.filter((c) => c[0] === 'clientPause').map((c) => c[1]);"), [101])
        self.route(["setDownloadData", [
            {"id_product": 101, "status": "Downloading", "paused": True, "progress": 5.0, "speed": 0.0}]])
        self.assertEqual((self.focused()["card"], self.focused()["action"]), (101, "resume"))
        d.keys(ENTER)
        self.assertEqual(d.run("return window.calls.filter((c) => c[0] === 'clientResume').map((c) => c[1]);"), [101])


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: page_accessibility_test.py PAGE_FOLDER AXE_MIN_JS")
    PAGE_FOLDER = sys.argv[1]
    with open(sys.argv[2], encoding="utf-8") as f:
        AXE_SOURCE = f.read()
    unittest.main(argv=sys.argv[:1], verbosity=2)
