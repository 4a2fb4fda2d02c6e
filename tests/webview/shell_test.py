"""The native shell in the real window: start-up, window, policy, bridge and closing."""

import json
import os
import subprocess
import time
import unittest

from webview import GuiStack, WebDriverError

URI = "otpauth://totp/Test:alice?secret=JBSWY3DPEHPK3PXP&issuer=Test"

# Collects the "apdu" events of the page so a call can see which arrived before its answer.
CALL_WITH_EVENTS = """
    const [command, args, done] = arguments;
    const seen = [];
    window.__PAVON7__.listen('apdu', e => seen.push(e.payload)).then(() =>
        window.__PAVON7__.invoke(command, args).then(
            value => done({ok: true, value, before: seen.slice()}),
            error => done({ok: false, value: error, before: seen.slice()})));
"""

RAW_FETCH = """
    const [path, headers, done] = arguments;
    fetch(path, {method: 'POST', headers, body: '{}'})
        .then(r => r.text().then(t => done({status: r.status, text: t})),
              e => done({status: 0, text: String(e)}));
"""


def qr_png(text):
    return subprocess.run(["qrencode", "-t", "PNG", "-o", "-", text], capture_output=True,
                          check=True).stdout


def qr_grey(text, scale=4):
    """The code as 8-bit grey pixels, as the page's camera dialog sends frames."""
    rows = subprocess.run(["qrencode", "-t", "ASCII", "-m", "4", text], capture_output=True,
                          text=True, check=True).stdout.splitlines()
    modules = [[row[i] == "#" for i in range(0, len(row), 2)] for row in rows if row]
    side = len(modules[0])
    pixels = bytearray()
    for row in modules:
        line = bytearray()
        for dark in row[:side]:
            line += bytes([0 if dark else 255]) * scale
        pixels += bytes(line) * scale
    return side * scale, len(modules) * scale, bytes(pixels)


class ShellTest(unittest.TestCase):
    def test_window_policy_and_bridge(self):
        with GuiStack(mock_camera=True) as stack, stack.session() as page:
            # Title: the hook has run by the time the page is up; the view's own title is the
            # document's.
            self.assertIn("Varnex Pavon7 Configurator 2.0.0", stack.window_titles())
            self.assertEqual(page.url(), "pavon7://localhost/index.html")
            icons = stack.window_property("Varnex Pavon7 Configurator 2.0.0", "_NET_WM_ICON")
            for size in (16, 24, 32, 48, 64, 256):
                self.assertIn(f"Icon ({size} x {size})", icons)

            # Window: default size, and a smaller size is clamped to the minimum.
            rect = page.window_rect()
            self.assertEqual((rect["width"], rect["height"]), (1180, 760))
            rect = page.set_window_rect(700, 500)
            self.assertEqual((rect["width"], rect["height"]), (980, 680))

            # The policy: no inline script or style, no outside address (the driver's own
            # HTTP port is a live local service).
            blocked = page.execute_async(
                """
                const [port, done] = arguments;
                const s = document.createElement('script');
                s.textContent = 'window.inlineRan = true';
                document.head.appendChild(s);
                const d = document.createElement('div');
                d.setAttribute('style', 'color: rgb(255, 0, 0)');
                document.body.appendChild(d);
                const red = getComputedStyle(d).color === 'rgb(255, 0, 0)';
                fetch('http://127.0.0.1:' + port + '/status')
                    .then(() => 'reached', e => 'blocked')
                    .then(f => done({inline: window.inlineRan === true, red, fetch: f,
                                     open: window.open('pavon7://localhost/index.html') !== null}));
                """, stack.port)
            self.assertEqual(blocked, {"inline": False, "red": False, "fetch": "blocked",
                                       "open": False})

            # The bridge cannot be replaced by the page.
            self.assertTrue(page.execute("""
                try { window.__PAVON7__ = null; } catch (e) {}
                try { window.__PAVON7__.invoke = null; } catch (e) {}
                return typeof window.__PAVON7__.invoke === 'function';"""))

            # Calls without the run's key, or with another, are refused; a GET is no call.
            for headers in ({"content-type": "application/json"},
                            {"content-type": "application/json",
                             "x-pavon7-invoke-key": "00000000000000000000"}):
                answer = page.execute_async(RAW_FETCH, "/ipc/readers", headers)
                self.assertEqual(answer, {"status": 403, "text":
                                          "this call does not carry the invoke key of this run"})
            self.assertEqual(page.invoke("nope"), (False, "Command nope not found"))
            self.assertEqual(page.invoke("qr_image", {"x": 1}), (False, "expected binary data"))
            self.assertEqual(
                page.execute_async("""const done = arguments[0];
                    fetch('/nothing.js').then(r => done(r.status));"""), 404)

            # Trace off after start: a token read sends no apdu events; once on, the job's
            # lines arrive before its answer.
            conn = {"conn": {"reader": None, "waitSecs": 2}}
            quiet = page.execute_async(CALL_WITH_EVENTS, "read_token", conn)
            self.assertTrue(quiet["ok"], quiet)
            self.assertEqual(quiet["before"], [])
            self.assertEqual(page.invoke("set_trace", {"enabled": True}), (True, None))
            traced = page.execute_async(CALL_WITH_EVENTS, "read_token", conn)
            self.assertTrue(traced["ok"], traced)
            # The page's own token reads may add lines of theirs; this call's pair is there.
            prefixes = [line[:3] for line in traced["before"]]
            self.assertGreaterEqual(len(prefixes), 2, traced)
            self.assertEqual(prefixes[0], ">> ")
            self.assertIn("<< ", prefixes)

            # A reload starts with the trace off again.
            # (The mark tells the new page from the old one still being unloaded.)
            page.execute("window.beforeReload = true; location.reload()")
            page.wait_for("return !window.beforeReload && document.readyState === 'complete'"
                          " && !!window.__PAVON7__")
            again = page.execute_async(CALL_WITH_EVENTS, "read_token", conn)
            self.assertEqual(again["before"], [])

            # Raw bytes arrive intact: a PNG file and a grey camera frame with its headers.
            ok, result = page.invoke("qr_image", raw=qr_png(URI))
            self.assertTrue(ok, result)
            self.assertIn("JBSWY3DPEHPK3PXP", json.dumps(result))
            width, height, pixels = qr_grey(URI)
            ok, result = page.invoke("qr_frame", raw=pixels,
                                     headers={"x-width": str(width), "x-height": str(height)})
            self.assertTrue(ok, result)
            self.assertIn("JBSWY3DPEHPK3PXP", json.dumps(result))
            self.assertEqual(page.invoke("qr_frame", raw=pixels, headers={"x-width": "4"}),
                             (False, "missing x-height"))

            # Navigation away from the page's origin is refused, to a local file as well (where
            # a file dropped outside the page's drop zone would lead).
            page.execute("location.href = 'http://127.0.0.1:' + arguments[0] + '/status'",
                         stack.port)
            page.execute("location.href = 'file:///etc/hostname'")
            time.sleep(1)
            self.assertEqual(page.url(), "pavon7://localhost/index.html")

            # Nothing written under the (empty) home folder so far.
            self.assertEqual(stack.files_under_home(), [])

            # The page gets the (test) camera. Under automation the driver answers the
            # permission prompts itself; the window's own decision is tested without a window.
            video = page.execute_async("""
                const done = arguments[0];
                navigator.mediaDevices.getUserMedia({video: true}).then(
                    s => { done(s.getVideoTracks()[0].getSettings().width);
                           s.getTracks().forEach(t => t.stop()); },
                    e => done(e.name));
            """)
            self.assertIsInstance(video, int, video)

            # The camera starts GStreamer, which writes its plugin registry (as the README
            # says); nothing else is written.
            home = stack.home + "/"
            written = sorted(path.removeprefix(home) for path in stack.files_under_home())
            self.assertEqual(written[:2], [".cache", ".cache/gstreamer-1.0"], written)
            self.assertEqual(len(written), 3, written)
            self.assertRegex(written[2], r"^\.cache/gstreamer-1\.0/registry\.[^/]+\.bin$")

    def test_automation_needs_the_flag(self):
        # Without --automation the program runs but never lets the driver in.
        with GuiStack() as stack:
            with self.assertRaises((WebDriverError, TimeoutError)):
                stack.session(args=[], timeout=10)
            self.assertEqual(len(stack.app_pids()), 1)

    def test_closing_ends_the_process_while_a_job_waits(self):
        with GuiStack() as stack, stack.session() as page:
            stack.sim("remove")
            self.addCleanup(stack.sim, "insert")
            page.execute("""window.__PAVON7__.invoke('read_token',
                            {conn: {reader: null, waitSecs: 600}}).catch(() => {});""")
            time.sleep(0.5)
            pids = page.app_pids()
            self.assertEqual(len(pids), 1)
            page.close_window()
            # A hang limit, far below the job's own wait.
            deadline = time.monotonic() + 60
            while stack.app_pids() and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertEqual(stack.app_pids(), [])
            # Ending with jobs still running reports nothing under the sanitizers either.
            self.assertEqual(stack.sanitizer_reports(), "")

    def test_start_without_a_display(self):
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY" and k != "WAYLAND_DISPLAY"}
        run = subprocess.run([os.environ["PAVON7_GUI"]], env=env, capture_output=True, text=True,
                             timeout=60)
        self.assertEqual(run.returncode, 101)
        self.assertTrue(run.stderr.startswith("error while running the application: "),
                        run.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
