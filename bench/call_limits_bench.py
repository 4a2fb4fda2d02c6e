"""What an oversized page call costs pavon7-gui: wall time until the refusal, and the peak
resident memory that the program and its WebKit processes added meanwhile.

Runs inside the simulated token stack (`make bench-calls`); CASES=word,… picks the body cases. Each case starts from a
reset peak (/proc/PID/clear_refs 5) and reads VmHWM afterwards, per process.
"""

import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "webview"))
from webview import TAKE_INVOKE_KEY, WAIT_FOR_FAILURE, GuiStack, PeakGrowth  # noqa: E402

MIB = 1 << 20

# Sends a body of n bytes, made inside the page, and reports the answer and how long it took
# from the send.
SEND = """
    const [command, n, json, done] = arguments;
    let body;
    if (json) {
        body = {seed: {format: 'base32', value: 'A'.repeat(n)}};
    } else {
        body = new Uint8Array(n).fill(0x41);
    }
    const headers = command === 'qr_frame' ? {headers: {'x-width': '16384', 'x-height': '16384'}}
                                           : undefined;
    const start = performance.now();
    window.__PAVON7__.invoke(command, body, headers).then(
        v => done({ms: performance.now() - start, ok: true, text: JSON.stringify(v).slice(0, 120)}),
        e => done({ms: performance.now() - start, ok: false, text: String(e).slice(0, 120)}));
"""


RAW_CALL = """
    const [key, headers, n, done] = arguments;
    const body = new Uint8Array(n).fill(0x41);
    const start = performance.now();
    fetch('/ipc/qr_image', {method: 'POST', body,
                            headers: Object.assign({'x-pavon7-invoke-key': key}, headers)})
        .then(r => r.text().then(t => done({ms: performance.now() - start, status: r.status,
                                            text: t.slice(0, 120)})));
"""



def script(stack, page, source, *args):
    """An async script with room for minutes of work (the harness's own wait is 120 s)."""
    return stack.request("POST", f"/session/{page.id}/execute/async",
                         {"script": source, "args": list(args)}, timeout=900)


def measure(stack, label, action):
    time.sleep(0.5)
    with PeakGrowth(stack) as growth:
        start = time.monotonic()
        answer = action()
        wall = time.monotonic() - start
    print(f"{label:<44} {wall:7.2f} s   program +{growth.program:7.1f} MiB   "
          f"WebKit +{growth.webkit:7.1f} MiB   {answer}", flush=True)


def main():
    with GuiStack() as stack, stack.session() as page:
        page.set_timeouts(script=900_000)
        page.wait_for("return document.readyState === 'complete'")
        cases = [("check_seed, 1 MiB of JSON", "check_seed", 1 * MIB, True),
                 ("check_seed, 40 MiB of JSON", "check_seed", 40 * MIB, True),
                 ("check_seed, 100 MiB of JSON", "check_seed", 100 * MIB, True),
                 ("readers, 100 MiB raw body", "readers", 100 * MIB, False),
                 ("qr_frame 16384 x 16384, 513 MiB body", "qr_frame", 513 * MIB, False),
                 ("qr_image, 49 MiB body", "qr_image", 49 * MIB, False),
                 ("qr_image, 513 MiB body", "qr_image", 513 * MIB, False)]
        only = os.environ.get("CASES")
        for label, command, size, json in cases:
            if only and not any(word in label for word in only.split(",")):
                continue
            measure(stack, label, lambda: script(stack, page, SEND, command, size, json))

        # Around the bridge (a script that took the key): the native side alone, where WebKit
        # has copied the body before the shell sees it.
        key = script(stack, page, TAKE_INVOKE_KEY)
        for label, headers in (("raw fetch, qr_image 100 MiB, length declared",
                                {"x-pavon7-body-length": str(100 * MIB)}),
                               ("raw fetch, qr_image 100 MiB, no length", {})):
            measure(stack, label, lambda: script(stack, page, RAW_CALL, key, headers, 100 * MIB))

        # The page's own road: a picture file chosen in the file dialog.
        with tempfile.TemporaryDirectory() as work:
            for size_mib in (100, 513):
                path = os.path.join(work, f"big-{size_mib}.png")
                with open(path, "wb") as f:
                    f.write(b"\x89PNG\r\n\x1a\n")
                    f.truncate(size_mib * MIB)
                page.execute("document.querySelector('#log').replaceChildren()")

                def choose():
                    page.send_keys(page.find("#qr-input"), path)
                    return script(stack, page, WAIT_FOR_FAILURE)[:120]

                measure(stack, f"image file of {size_mib} MiB", choose)


if __name__ == "__main__":
    main()
