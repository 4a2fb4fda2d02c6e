"""Opens and closes the page's camera over and over in the real window, to catch a web
process that locks up doing so. Not part of the suite: a run takes minutes.

Each run starts a fresh window with WebKit's fake camera and repeats the camera step of
page_qr_test: open the camera dialog, wait for a frame at 800 x 450 and two qr_frame answers,
then Cancel. A step that has not ended after --limit seconds is a hang (WebDriver's own script
timeout never fires while the page's main thread is stuck, so the request gives up by its
socket timeout); so is a web process that the program had to end because it stopped
answering. Run it inside the simulated token stack, beside busy loops for load:

    tests/pcsc/harness.sh --sim build/bin/pavon7-token-sim -- \\
        env PAVON7_GUI=build/bin/pavon7-gui python3 tests/webview/camera_stress.py --runs 30

--stacks prints the web process's threads (gdb) at a hang. Prints one line per run and the
totals at the end; exits 1 when any run hung.
"""

import argparse
import os
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.error

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_support import run, start  # noqa: E402
from webview import GuiStack, WebDriverError  # noqa: E402

# Installed once per window: counts qr_frame answers the page has read.
COUNT_FRAMES = """
    const text = Response.prototype.text;
    window.__frames = 0;
    Response.prototype.text = async function () {
      const answer = await text.call(this);
      if (this.url.endsWith('/ipc/qr_frame')) window.__frames += 1;
      return answer;
    };
"""

STEP = """
    window.__frames = 0;
    document.querySelector('#qr-camera').click();
    await T.until(() => cam.dialog.open, 10000, 'the dialog');
    await T.until(() => cam.canvas.width === 800 && cam.canvas.height === 450, 10000, 'a frame');
    await T.until(() => window.__frames >= 2, 10000, 'two frames answered');
    %s
    document.querySelector('#cam-cancel').click();
    return cam.stream === null && !cam.dialog.open;
"""

# What happens just before Cancel: nothing (the page's own sequence), the camera's tracks
# ended while the video still plays them (the order the page once had), or the video paused
# and then let go of the stream (a sequence tried on the way).
BEFORE_CANCEL = {
    "page": "",
    "tracks-first": "for (const track of cam.stream.getTracks()) track.stop();",
    "pause-first": "cam.video.pause(); cam.video.srcObject = null;",
}


class Hang(Exception):
    pass


def step(page, limit, on_slow, before_cancel):
    """One open-and-cancel, or Hang when it does not end within limit seconds. on_slow() runs
    once when the step has taken a third of the limit (the program ends a web process that
    leaves its ping unanswered for half of it)."""
    from page_support import RUN
    body = {"script": RUN % (STEP % BEFORE_CANCEL[before_cancel]), "args": [None]}
    outcome = {}

    def request():
        try:
            outcome["value"] = page.stack.request(
                "POST", f"/session/{page.id}/execute/async", body, timeout=limit)
        except BaseException as e:  # handed to the caller
            outcome["error"] = e

    worker = threading.Thread(target=request, daemon=True)
    worker.start()
    worker.join(limit / 3)
    if worker.is_alive():
        on_slow()
        worker.join()
    error = outcome.get("error")
    if isinstance(error, (socket.timeout, TimeoutError, urllib.error.URLError)):
        raise Hang(f"no answer within {limit} s") from error
    if isinstance(error, WebDriverError):
        raise Hang(f"the session broke: {error}") from error
    if error is not None:
        raise error
    result = outcome["value"]
    if not result["ok"]:
        raise RuntimeError(result["error"])
    return result["value"]


def stacks(stack, which="thread apply all bt 25"):
    texts = []
    for pid in stack.web_processes():
        done = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", which],
                              capture_output=True, text=True, timeout=120)
        texts.append(f"--- web process {pid}\n{done.stdout}")
    return "\n".join(texts)


def stuck_in_media(text):
    """Whether a main thread's stack is the pipeline's lock-up: waiting for a pad's lock."""
    return "gst_pad_set_active" in text and "pthread_mutex_lock" in text


def one_run(args):
    with GuiStack(mock_camera=True) as stack, stack.session() as page:
        try:
            return cycles(args, stack, page)
        finally:
            # A web process stuck on its main thread may outlive the program that started it.
            for pid in stack.web_processes():
                os.kill(pid, signal.SIGKILL)


def cycles(args, stack, page):
    start(page)
    page.execute(COUNT_FRAMES)
    started = time.monotonic()
    for cycle in range(1, args.cycles + 1):
        slow = {}

        def on_slow():
            slow["main"] = stacks(stack, "bt 40")

        try:
            if not step(page, args.limit, on_slow, args.before_cancel):
                raise RuntimeError(f"cycle {cycle}: the camera was not let go")
        except Hang as e:
            detail = stacks(stack) if args.stacks else ""
            text = str(e)
            if "stopped answering" in stack.driver_output():
                text += "; the program ended the web process"
            if "main" in slow:
                text += ("; its main thread was stuck in the media pipeline"
                         if stuck_in_media(slow["main"]) else "; its main thread was elsewhere")
                detail = detail or slow["main"]
            return cycle, text, detail
    return None, f"{args.cycles} cycles in {time.monotonic() - started:.0f} s", ""


def main():
    # Ended from outside: the windows and their processes go with it.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    signal.signal(signal.SIGINT, lambda *_: sys.exit(1))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cycles", type=int, default=40)
    parser.add_argument("--limit", type=float, default=60.0,
                        help="seconds one open-and-cancel may take before it counts as a hang")
    parser.add_argument("--stacks", action="store_true")
    parser.add_argument("--before-cancel", choices=sorted(BEFORE_CANCEL), default="page",
                        help="what the step does just before it presses Cancel")
    args = parser.parse_args()
    hangs = []
    for n in range(1, args.runs + 1):
        cycle, text, detail = one_run(args)
        print(f"run {n}: {'HANG at cycle ' + str(cycle) + ': ' if cycle else ''}{text}", flush=True)
        if detail:
            print(detail, flush=True)
        if cycle:
            hangs.append(cycle)
    print(f"{len(hangs)} of {args.runs} runs hung"
          + (f" (at cycles {', '.join(map(str, hangs))})" if hangs else ""), flush=True)
    return 1 if hangs else 0


if __name__ == "__main__":
    sys.exit(main())
