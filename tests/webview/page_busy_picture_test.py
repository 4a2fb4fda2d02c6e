"""A busy picture in the real window: as an image file and as a camera frame its search is
stopped at its CPU limit and refused as too busy, `readers` answers while it runs, and once the
answers are in and the camera is closed nothing of the program goes on searching."""

import base64
import os
import re
import subprocess
import time
import unittest

from page_support import run, start
from webview import GuiStack

BUSY_DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "qr-busy")
BUSY = "runaway-uneven-m1-400x400.png"
TOO_BUSY = "the picture is too busy to search for QR codes (stopped after "

# The search's CPU limit for a picture of up to a megapixel (both pictures here), and how much
# longer sanitized builds are allowed (pavon7-core/src/qr_search_limits.hpp).
CPU_LIMIT = 1.25
SANITIZED_SLOWDOWN = 4
# How long the program is watched while idle, before and after the busy searches.
QUIET = 6.0

# A camera that films the picture pixel for pixel: a 400 × 400 canvas stream, which the page
# sends unscaled (it only ever reduces frames wider than 800 pixels).
FAKE_CAMERA = """
    const fakeCamera = async (b64) => {
      const picture = await createImageBitmap(new Blob(
        [Uint8Array.from(atob(b64), c => c.charCodeAt(0))], {type: 'image/png'}));
      const canvas = document.createElement('canvas');
      canvas.width = picture.width; canvas.height = picture.height;
      const g = canvas.getContext('2d');
      const draw = () => g.drawImage(picture, 0, 0);
      draw();
      const painter = setInterval(draw, 100);
      const stream = canvas.captureStream(10);
      const media = navigator.mediaDevices;
      media.getUserMedia = async () => stream;
      return {stream, stop: () => { clearInterval(painter); delete media.getUserMedia; }};
    };
"""

# Times one `readers` call from the page.
READERS = """
    const started = performance.now();
    const readers = await window.__PAVON7__.invoke('readers');
    return {readers, ms: performance.now() - started};
"""


def busy_b64(name):
    with open(os.path.join(BUSY_DATA, name), "rb") as f:
        return base64.b64encode(f.read()).decode()


def sanitized(program):
    needed = subprocess.run(["readelf", "-d", program], capture_output=True, text=True, check=True).stdout
    return "libasan.so" in needed or "libubsan.so" in needed


def cpu_seconds(pid):
    """User and system time of the process, all its threads (those ended too)."""
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    fields = stat[stat.rfind(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def thread_cpu(pid):
    """CPU seconds of each running thread, by id and name: what tells a busy thread apart."""
    found = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        name = stat[stat.find("(") + 1:stat.rfind(")")]
        found[(tid, name)] = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return found


def spent_while_quiet(pid):
    """CPU time the program spends in QUIET seconds, and its busiest thread meanwhile."""
    before, threads = cpu_seconds(pid), thread_cpu(pid)
    time.sleep(QUIET)
    after = thread_cpu(pid)
    busiest = max(((after[t] - threads.get(t, 0.0), t) for t in after), default=(0.0, None))
    return cpu_seconds(pid) - before, busiest


class PageBusyPictureTest(unittest.TestCase):
    def test_busy_picture_as_file_and_frame(self):
        with GuiStack(mock_camera=True) as stack, stack.session() as page:
            start(page)
            run(page, "await T.until(() => state.token, 15000, 'the first read'); await T.idle();")
            app = stack.app_pids()[0]
            slowdown = SANITIZED_SLOWDOWN if sanitized(stack.qr_search_program()) else 1
            # A hang limit: far above the limit, as a loaded machine stretches CPU time.
            self.hang = 60 * CPU_LIMIT * slowdown
            time.sleep(1)
            baseline, _ = spent_while_quiet(app)

            self.image(page, stack, slowdown)
            self.camera(page, stack, slowdown)

            deadline = time.monotonic() + self.hang
            while stack.qr_search_processes():
                self.assertLess(time.monotonic(), deadline, "a search process is left")
                time.sleep(0.05)
            spent, (most, thread) = spent_while_quiet(app)
            print(f"busy picture: idle CPU {baseline:.2f} s before, {spent:.2f} s after "
                  f"in {QUIET} s; busiest thread after {thread} {most:.2f} s")
            # The page's own timers (the reader poll, the display) cost the same as before.
            self.assertLess(spent, 2 * baseline + 0.05 * QUIET,
                            f"still busy after the answers: {thread} spent {most:.2f} s")
            self.assertEqual(stack.qr_search_processes(), [])

    def readers_meanwhile(self, page, stack):
        """Calls `readers` while a search process runs; it answers before that search ends."""
        deadline = time.monotonic() + self.hang
        while not (searching := stack.qr_search_processes()):
            self.assertLess(time.monotonic(), deadline, "no search started")
            time.sleep(0.01)
        got = run(page, READERS)
        still = [pid for pid in searching if pid in stack.qr_search_processes()]
        self.assertIsInstance(got["readers"], list)
        self.assertTrue(still, f"readers answered only after the search ({got['ms']:.0f} ms)")
        return got["ms"]

    def stopped_after(self, text, slowdown):
        """The CPU seconds the refusal names: within the limit, as the search was stopped there."""
        match = re.search(r"\(stopped after ([0-9.]+) s\)$", text)
        self.assertIsNotNone(match, text)
        seconds = float(match.group(1))
        self.assertLessEqual(seconds, CPU_LIMIT * slowdown + 0.5, text)
        return seconds

    def image(self, page, stack, slowdown):
        # A dropped picture file, read through qr_image.
        run(page, """
            const data = new DataTransfer();
            data.items.add(T.file(args, 'busy.png', 'image/png'));
            document.querySelector('#status').hidden = true;
            T.mark();
            window.busyScan = {started: performance.now()};
            document.querySelector('#seed').dispatchEvent(
              new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true}));
            await T.until(() => state.busy, 10000, 'the scan');
        """, busy_b64(BUSY))
        readers_ms = self.readers_meanwhile(page, stack)
        got = run(page, """
            await T.until(() => !state.busy, args, 'the scan to end');
            return {ms: performance.now() - busyScan.started, lines: T.since(), status: T.status()};
        """, self.hang * 1000)
        label = "Read QR code from busy.png"
        self.assertEqual(got["lines"][0], ["", f"{label}…"])
        self.assertEqual(len(got["lines"]), 2, got["lines"])
        self.assertEqual(got["lines"][1][0], "err")
        self.assertTrue(got["lines"][1][1].startswith("invalid parameter: " + TOO_BUSY), got["lines"])
        self.assertEqual(got["status"][0], "error")
        self.assertTrue(got["status"][1].startswith(
            f"<strong>{label} failed.</strong> Invalid parameter: {TOO_BUSY}"), got["status"])
        cpu = self.stopped_after(got["lines"][1][1], slowdown)
        print(f"busy picture: image answered in {got['ms'] / 1000:.2f} s "
              f"(stopped after {cpu} s CPU); readers meanwhile {readers_ms:.0f} ms")

    def camera(self, page, stack, slowdown):
        # Frame after frame of the busy picture: each refusal goes to the hint, the scan goes on.
        run(page, FAKE_CAMERA + """
            window.busyCamera = await fakeCamera(args);
            const hint = document.querySelector('#cam-hint');
            hint.textContent = 'Hold the QR code steady in front of the camera.';
            window.busyScan = {started: performance.now()};
            document.querySelector('#qr-camera').click();
            await T.until(() => cam.dialog.open, 10000, 'the dialog');
        """, busy_b64(BUSY))
        readers_ms = self.readers_meanwhile(page, stack)
        got = run(page, """
            const hint = document.querySelector('#cam-hint');
            await T.until(() => hint.textContent.includes('too busy'), args, 'a refused frame');
            const during = {ms: performance.now() - busyScan.started, hint: hint.textContent,
                            open: cam.dialog.open, frame: [cam.canvas.width, cam.canvas.height]};
            document.querySelector('#cam-cancel').click();
            busyCamera.stop();
            return {during, open: cam.dialog.open, stream: cam.stream, timer: cam.timer};
        """, self.hang * 1000)
        during = got["during"]
        self.assertTrue(during["open"])
        self.assertEqual(during["frame"], [400, 400])
        self.assertTrue(during["hint"].startswith("invalid parameter: " + TOO_BUSY), during["hint"])
        self.assertEqual((got["open"], got["stream"], got["timer"]), (False, None, None))
        cpu = self.stopped_after(during["hint"], slowdown)
        print(f"busy picture: first frame refused {during['ms'] / 1000:.2f} s after opening "
              f"(stopped after {cpu} s CPU); readers meanwhile {readers_ms:.0f} ms")


if __name__ == "__main__":
    unittest.main()
