"""A burst of busy pictures in the real window: never more search processes alive at once than
the program allows (the number of cores, at most 4), every file is searched in its turn and
refused as too busy, camera frames sent while every place is taken are answered at once as
frames without a code, and `readers` keeps answering meanwhile."""

import os
import threading
import time
import unittest

from page_busy_picture_test import BUSY, READERS, busy_b64
from page_support import run, start
from webview import GuiStack

FILES = 12
FRAMES = 12
# The most searches at once: the number of cores, at most 4.
BOUND = max(1, min(os.cpu_count() or 1, 4))
TOO_BUSY = "invalid parameter: the picture is too busy to search for QR codes (stopped after "
# Only catches a hang: twelve busy searches take a few seconds, four times that sanitized.
HANG = 600

# Sends the busy picture as FILES image files at once; window.burst collects the answers.
FILES_BURST = """
    const [b64, count] = args;
    const bytes = Uint8Array.from(atob(b64), c => c.charCodeAt(0));
    const started = performance.now();
    const answer = (kind, call) => call.then(
      value => ({kind, ok: true, value, ms: performance.now() - started}),
      error => ({kind, ok: false, value: String(error), ms: performance.now() - started}));
    window.burst = {answers: [], pending: 0, started, answer};
    window.burst.add = (kind, call) => {
      burst.pending += 1;
      answer(kind, call).then(a => { burst.answers.push(a); burst.pending -= 1; });
    };
    for (let i = 0; i < count; i++) burst.add('file', window.__PAVON7__.invoke('qr_image', bytes));
"""

# The same picture as FRAMES grey camera frames at once, as the camera dialog sends them.
FRAMES_BURST = """
    const [b64, count] = args;
    const picture = await createImageBitmap(new Blob(
      [Uint8Array.from(atob(b64), c => c.charCodeAt(0))], {type: 'image/png'}));
    const canvas = document.createElement('canvas');
    canvas.width = picture.width; canvas.height = picture.height;
    const g = canvas.getContext('2d');
    g.drawImage(picture, 0, 0);
    const n = picture.width * picture.height;
    const grey = greyFrame(g.getImageData(0, 0, picture.width, picture.height).data, n);
    const headers = {'x-width': String(picture.width), 'x-height': String(picture.height)};
    const sent = performance.now() - burst.started;
    for (let i = 0; i < count; i++) {
      burst.add('frame', window.__PAVON7__.invoke('qr_frame', grey.slice(), {headers}));
    }
    return sent;
"""


class Watch(threading.Thread):
    """Counts the program's search processes from /proc until stopped; keeps the most seen."""

    def __init__(self, stack):
        super().__init__(daemon=True)
        self.stack = stack
        self.most = 0
        self.seen = 0
        self.halt = threading.Event()

    def run(self):
        while not self.halt.is_set():
            alive = len(self.stack.qr_search_processes())
            self.most = max(self.most, alive)
            self.seen += 1
            time.sleep(0.005)

    def stop(self):
        self.halt.set()
        self.join()


class PageSearchBoundTest(unittest.TestCase):
    def test_burst_of_busy_pictures(self):
        b64 = busy_b64(BUSY)
        with GuiStack() as stack, stack.session() as page:
            start(page)
            run(page, "await T.until(() => state.token, 15000, 'the first read'); await T.idle();")
            watch = Watch(stack)
            watch.start()
            try:
                run(page, FILES_BURST, [b64, FILES])
                # The frames go once every place is taken.
                deadline = time.monotonic() + HANG
                while len(stack.qr_search_processes()) < BOUND:
                    self.assertLess(time.monotonic(), deadline, "the searches did not start")
                    time.sleep(0.005)
                frames_sent = run(page, FRAMES_BURST, [b64, FRAMES])
                readers = []
                while run(page, "return burst.pending;") > 0:
                    self.assertLess(time.monotonic(), deadline, "the burst did not end")
                    searching = stack.qr_search_processes()
                    got = run(page, READERS)
                    self.assertIsInstance(got["readers"], list)
                    if searching and any(p in stack.qr_search_processes() for p in searching):
                        readers.append(got["ms"])
                answers = run(page, "return burst.answers;")
            finally:
                watch.stop()

        files = [a for a in answers if a["kind"] == "file"]
        frames = [a for a in answers if a["kind"] == "frame"]
        self.assertEqual((len(files), len(frames)), (FILES, FRAMES))
        print(f"search bound {BOUND}: at most {watch.most} search processes at once "
              f"({watch.seen} looks); files answered after "
              f"{min(a['ms'] for a in files) / 1000:.2f}-{max(a['ms'] for a in files) / 1000:.2f} s")
        self.assertLessEqual(watch.most, BOUND)
        for a in files:
            self.assertFalse(a["ok"], a)
            self.assertTrue(a["value"].startswith(TOO_BUSY), a)
        # A frame that found a free place between two files was searched like them.
        refused = [a for a in frames if a["ok"] and a["value"] is None]
        for a in frames:
            self.assertTrue(a in refused or (not a["ok"] and a["value"].startswith(TOO_BUSY)), a)
        self.assertTrue(refused, frames)
        waited = sorted(a["ms"] - frames_sent for a in refused)
        print(f"search bound: {len(refused)} of {FRAMES} frames answered without a search, after "
              f"{waited[0]:.0f}-{waited[-1]:.0f} ms")
        self.assertTrue(readers, "readers never answered while a search ran")
        print(f"search bound: readers answered {len(readers)} times during the burst, "
              f"in {min(readers):.0f}-{max(readers):.0f} ms")


if __name__ == "__main__":
    unittest.main()
