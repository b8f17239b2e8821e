#!/usr/bin/env python3
"""The real application as a screen reader and a keyboard user meet it, under the test display.

    window_accessibility_test.py APPLICATION STORE_PROGRAM TAVIK_TOOL SCENARIO_FOLDER WORK_FOLDER

The application shows the demo store (STORE_PROGRAM, its catalogue kept in WORK_FOLDER between runs)
in a private home, with a private session bus and the accessibility bus on it (at-spi-bus-launcher),
as a desktop with a screen reader has them. Checked:
  - the page's controls are in the accessibility (AT-SPI) tree with their names, as Orca finds them;
  - keys alone (xdotool, no pointer) sign in, install a bank, pause and resume it from the page and
    from the window's menu (F10; resumed by `tavik-tool resume-all`), and open the Preferences
    (Ctrl+comma); the store's
    scenario e2e-keyboard.js reports where the focus went and what the page showed.
Every process started here (buses, store, application) is ended at the end, also on failure.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

APPLICATION = STORE = TOOL = SCENARIOS = WORK = None
BANK = 101


def wait_until(what, predicate, timeout=60.0, interval=0.1):
    deadline = time.time() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.time() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


class WindowAccessibility(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.environ.get("DISPLAY"):
            raise unittest.SkipTest("needs an X display: run it through ./tavik test, which starts Xvfb")
        cls.processes = []
        cls.home = tempfile.mkdtemp(prefix="window-a11y-")
        try:
            cls.start_everything()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def start(cls, argv, env, **kwargs):
        process = subprocess.Popen(argv, env=env, start_new_session=True, **kwargs)
        cls.processes.append(process)
        return process

    @classmethod
    def start_everything(cls):
        home = cls.home
        env = {k: v for k, v in os.environ.items() if k not in ("NO_AT_BRIDGE", "DBUS_SESSION_BUS_ADDRESS",
                                                                 "AT_SPI_BUS_ADDRESS")}
        env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_DATA_HOME=f"{home}/.local/share",
                   XDG_CACHE_HOME=f"{home}/.cache", XDG_RUNTIME_DIR=f"{home}/run", GTK_A11Y="atspi")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)

        # A session bus of our own, and the accessibility bus a desktop starts on it.
        bus = cls.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env,
                        stdout=subprocess.PIPE, text=True)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        launcher = shutil.which("at-spi-bus-launcher") or "/usr/libexec/at-spi-bus-launcher"
        cls.start([launcher, "--launch-immediately"], env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until("the accessibility bus", lambda: subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"], env=env, capture_output=True).returncode == 0, 20)
        subprocess.run(["dbus-send", "--session", "--dest=org.a11y.Bus", "/org/a11y/bus",
                        "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
                        "variant:boolean:true"], env=env, check=False)

        # The store, paced so that a pause by keyboard comes while the download runs.
        report = f"{home}/reports.jsonl"
        port_file = f"{home}/store-port"
        cls.start([STORE, "--cache", f"{WORK}/store-cache", "--port-file", port_file, "--rate", "2",
                   "--scenario", f"{SCENARIOS}/e2e-keyboard.js", "--report", report], env,
                  stdout=subprocess.DEVNULL)
        def served_at():
            if not os.path.exists(port_file):
                return None
            with open(port_file) as f:
                return f.read().strip()
        base = wait_until("the store", served_at, 600)
        settings = f"{home}/.config/Varno Tavik/Varno Tavik.settings"
        os.makedirs(os.path.dirname(settings), mode=0o700)
        with open(settings, "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n\n<PROPERTIES>\n'
                    f'  <VALUE name="PageBaseUrl" val="{base}"/>\n</PROPERTIES>\n')

        cls.output = open(f"{home}/application.txt", "w")
        cls.application = cls.start([APPLICATION], env, stdout=cls.output, stderr=subprocess.STDOUT)
        cls.env, cls.report_file = env, report
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"]

    @classmethod
    def tearDownClass(cls):
        for process in reversed(cls.processes):
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for process in reversed(cls.processes):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
            try:
                os.killpg(process.pid, signal.SIGKILL)  # what it started and left behind
            except ProcessLookupError:
                pass
        if getattr(cls, "output", None):
            cls.output.close()
        shutil.rmtree(cls.home, ignore_errors=True)

    # ---- what the scenario reports -------------------------------------------------------------

    def reports(self):
        try:
            with open(self.report_file) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def step(self, name, timeout=120):
        def found():
            reports = self.reports()
            failed = [r for r in reports if r.get("step") == "failed"]
            if failed:
                raise AssertionError(f"the scenario failed: {failed[-1]}")
            named = [r for r in reports if r.get("step") == name]
            return named[-1] if named else None
        return wait_until(f'the report "{name}"', found, timeout)

    def focus(self):
        moves = [r for r in self.reports() if r.get("step") == "focus"]
        return max(moves, key=lambda r: r["move"]) if moves else None

    def key(self, *names):
        subprocess.run(["xdotool", "key", "--delay", "50", *names], env=self.env, check=True)

    def tab_to(self, wanted, limit=40):
        for _ in range(limit):
            before = self.focus()
            self.key("Tab")
            moved = wait_until("the focus to move", lambda: (self.focus() or {}).get("move", 0)
                               > (before or {}).get("move", 0) and self.focus(), 10)
            if wanted(moved):
                return moved
        self.fail(f"Tab never reached the control; last focus {self.focus()}")

    # ---- the accessibility tree ------------------------------------------------------------------

    def accessible_controls(self):
        """(role, name) of the buttons, entries and headings the accessibility tree holds."""
        import pyatspi
        found = set()

        def walk(node, depth):
            if node is None or depth > 40:
                return
            try:
                role, name, count = node.getRoleName(), node.name, node.childCount
            except Exception:
                return
            if role in ("push button", "entry", "password text", "heading", "progress bar") and name:
                found.add((role, name))
            for i in range(min(count, 400)):
                try:
                    walk(node.getChildAtIndex(i), depth + 1)
                except Exception:
                    pass

        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            walk(desktop.getChildAtIndex(i), 0)
        return found

    # ---- the checks ------------------------------------------------------------------------------

    def test_1_the_page_is_in_the_accessibility_tree_with_its_names(self):
        self.step("ready", 180)
        wanted = {("push button", "Sign in"), ("push button", "Install"), ("push button", "Preferences"),
                  ("entry", "User"), ("password text", "Password"), ("heading", "Felt Piano")}
        found = set()

        def all_found():
            found.clear()
            found.update(self.accessible_controls())
            return wanted <= found
        try:
            wait_until("the page's controls in the accessibility tree", all_found, 60, 1)
        except AssertionError:
            self.fail(f"missing from the accessibility tree: {sorted(wanted - found)}; found {sorted(found)}")

    def test_2_keys_alone_sign_in_install_pause_and_resume(self):
        self.step("ready", 180)
        # A window manager gives the keyboard to a window that opens; the test display has none, so
        # the test does what it would. From then on the page has the keyboard.
        window = subprocess.run(["xdotool", "search", "--name", "^Varno Tavik$"], env=self.env,
                                capture_output=True, text=True).stdout.split()
        self.assertTrue(window, "no window named Varno Tavik")
        subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], env=self.env, check=True)
        self.tab_to(lambda f: f["id"] == "login-button")
        self.key("Return")
        self.assertTrue(self.step("signed-in")["account"]["signedIn"])
        self.assertEqual(self.focus()["id"], "sign-out-button")

        self.tab_to(lambda f: (f["card"], f["action"]) == (BANK, "install"))
        self.key("Return")
        self.step("working")
        # The pressed button gave way to Pause, which now has the focus.
        wait_until("the focus on Pause", lambda: (self.focus()["card"], self.focus()["action"]) == (BANK, "pause"), 30)
        self.key("Return")
        self.assertEqual(self.step("paused")["view"]["state"], "paused")
        wait_until("the focus on Resume", lambda: (self.focus()["card"], self.focus()["action"]) == (BANK, "resume"), 30)
        self.key("Return")
        self.step("resumed")

        # F10 opens the window's Products menu from the page; the arrow keys and Enter choose its
        # items: below the two space lines, Pause all.
        self.key("F10", "Down", "Down", "Down", "Return")
        self.assertEqual(self.step("paused-all")["view"]["state"], "paused")
        # resume-all from another program reaches the application's paused job.
        resume = subprocess.run([TOOL, "resume-all"], env=self.env, capture_output=True, text=True, timeout=60)
        self.assertEqual((resume.returncode, resume.stdout),
                         (0, f"Asked process {self.application.pid} to resume its paused jobs\n"), resume.stderr)
        self.step("resumed-all")
        installed = self.step("installed", 300)
        self.assertEqual(installed["view"]["state"], "installed")
        self.assertTrue(os.path.isfile(installed["installed"]["path"]), installed)

        # The window's own key reaches it from the page: Ctrl+comma opens the Preferences, Escape
        # closes them.
        preferences = lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Preferences$"],
                                             env=self.env, capture_output=True, text=True).stdout.split()
        focused_window = lambda: subprocess.run(["xdotool", "getwindowfocus", "getwindowname"], env=self.env,
                                                capture_output=True, text=True).stdout.strip()
        self.key("ctrl+comma")
        wait_until("the Preferences", preferences, 30)
        # The dialog takes the keyboard once it is on screen; Escape goes to it then.
        wait_until("the keyboard in the Preferences", lambda: focused_window() == "Preferences", 30)
        self.key("Escape")
        wait_until("the Preferences to close", lambda: not preferences(), 30)


if __name__ == "__main__":
    if len(sys.argv) < 6:
        sys.exit("usage: window_accessibility_test.py APPLICATION STORE_PROGRAM TAVIK_TOOL SCENARIO_FOLDER WORK_FOLDER")
    APPLICATION, STORE, TOOL, SCENARIOS, WORK = sys.argv[1:6]
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=sys.argv[:1], verbosity=2)
