"""The native shell where the machine around it misbehaves: inspector variables in the
environment, a web process that dies, a long idle run after trace events."""

import json
import os
import signal
import socket
import subprocess
import time
import unittest

from webview import GuiStack, WebDriverError


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _listens(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5):
            return True
    except OSError:
        return False


class ShellFaultsTest(unittest.TestCase):
    def test_no_remote_inspection_without_the_flag(self):
        # Each variable makes WebKit serve the page for inspection (and script evaluation) on
        # loopback; without --automation the program must open neither.
        with GuiStack() as stack:
            ports = {"WEBKIT_INSPECTOR_HTTP_SERVER": _free_port(),
                     "WEBKIT_INSPECTOR_SERVER": _free_port()}
            env = dict(stack.env, **{name: f"127.0.0.1:{port}" for name, port in ports.items()})
            before = self.token_commands(stack)
            app = subprocess.Popen([stack.gui], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
            try:
                # The window works: its page reads the token on the reader by itself.
                deadline = time.monotonic() + 120
                while self.token_commands(stack) == before:
                    self.assertIsNone(app.poll(), "the program ended")
                    self.assertLess(time.monotonic(), deadline, "the page never read the token")
                    time.sleep(0.2)
                for name, port in ports.items():
                    self.assertFalse(_listens(port), f"{name}: something listens on {port}")
                self.assertIsNone(app.poll())
            finally:
                app.send_signal(signal.SIGTERM)
                try:
                    app.wait(30)
                except subprocess.TimeoutExpired:
                    app.kill()
                    app.wait()

    def test_page_comes_back_after_its_web_process_dies(self):
        # The driver drops its session when the page's process dies, so the page's own work
        # shows that it is back: with the token on the reader, a freshly loaded page reads it.
        # A new web process costs much more on a loaded machine, so the bound also scales
        # with this run's own first start, which has the same work to do and more.
        with GuiStack() as stack:
            before = self.token_commands(stack)
            started = time.monotonic()
            page = stack.session()
            self.addCleanup(page.delete)
            self.wait_for_token_commands(stack, before, started, 120, "the first start")
            first_start = time.monotonic() - started
            bound = max(5.0, 3 * first_start)
            # A call still waiting for a card when the process dies is answered later into
            # the void, without harm.
            page.execute("""window.__PAVON7__.invoke('read_token',
                            {conn: {reader: 'Desk Contact Sim 00 00', waitSecs: 3}})
                            .catch(() => {});""")
            time.sleep(0.5)
            [app] = stack.app_pids()
            for round_ in (1, 2):
                [web] = stack.web_processes()
                before = self.token_commands(stack)
                os.kill(web, signal.SIGKILL)
                self.wait_for_token_commands(stack, before, time.monotonic(), bound,
                                             f"round {round_}")
                self.assertNotIn(web, stack.web_processes())
            time.sleep(3)  # the waiting call has been answered meanwhile
            self.assertEqual(stack.app_pids(), [app])
            self.assertEqual(len(stack.web_processes()), 1)
            lines = [line for line in stack.driver_output().splitlines()
                     if "web process" in line]
            self.assertEqual(lines, ["pavon7-gui: the page's web process crashed; "
                                     "loading the page again"] * 2)

    def test_page_comes_back_after_its_web_process_stops_answering(self):
        # A script that never returns holds the page's main thread, as a locked-up media
        # pipeline would: the window ends the process and loads the page again.
        with GuiStack() as stack:
            before = self.token_commands(stack)
            page = stack.session()
            self.addCleanup(page.delete)
            self.wait_for_token_commands(stack, before, time.monotonic(), 120, "the first start")
            [app] = stack.app_pids()
            [web] = stack.web_processes()
            # Later than the script's answer leaves, mostly; a blocked page may still keep it
            # from leaving (a slow sanitizer build), which is no fault of the window.
            try:
                page.execute("setTimeout(() => { for (;;) {} }, 500);")
            except WebDriverError:
                pass
            deadline = time.monotonic() + 300  # a hang limit
            while web in stack.web_processes():
                self.assertLess(time.monotonic(), deadline, "the stuck web process was not ended")
                time.sleep(0.2)
            # The new page reads the token on the reader by itself.
            before = self.token_commands(stack)
            self.wait_for_token_commands(stack, before, time.monotonic(), 300, "the new page")
            self.assertEqual(stack.app_pids(), [app])
            self.assertEqual(len(stack.web_processes()), 1)
            lines = [line for line in stack.driver_output().splitlines()
                     if "web process" in line]
            self.assertEqual(lines, ["pavon7-gui: the page's web process stopped answering; "
                                     "loading the page again"])

    def wait_for_token_commands(self, stack, before, since, bound, what):
        while self.token_commands(stack) == before:
            self.assertLess(time.monotonic() - since, bound,
                            f"{what}: the page did not read the token within {bound:.1f} s")
            time.sleep(0.1)

    @staticmethod
    def token_commands(stack):
        return json.loads(stack.sim("state"))["commands_received"]

    def test_stays_up_idle_after_trace_events(self):
        # Under the sanitizers, objects of the page's script engine released later through the
        # program once ended it some seconds after the first trace events.
        with GuiStack() as stack, stack.session() as page:
            self.assertEqual(page.invoke("set_trace", {"enabled": True}), (True, None))
            seen = page.execute_async("""
                const done = arguments[0];
                const lines = [];
                window.__PAVON7__.listen('apdu', e => lines.push(e.payload)).then(() =>
                    window.__PAVON7__.invoke('read_token', {conn: {reader: null, waitSecs: 5}})
                        .then(() => done(lines.length), e => done(String(e))));
            """)
            self.assertIsInstance(seen, int, seen)
            self.assertGreater(seen, 0)
            [pid] = stack.app_pids()
            time.sleep(15)
            self.assertEqual(stack.sanitizer_reports(), "")
            self.assertEqual(stack.app_pids(), [pid])
            self.assertEqual(page.invoke("readers")[0], True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
