"""Drives the real window on the simulated token and saves a screenshot (see gui-screenshot.sh)."""

import sys
import time

from webview import GuiStack

DEMO_SEED = "JBSWY3DPEHPK3PXP"


def main(out):
    with GuiStack() as stack, stack.session() as page:
        page.wait_for("return document.querySelector('#f-serial').textContent !== '—'", timeout=30)
        page.click(page.find("#keypad button:nth-child(3)"))
        page.send_keys(page.find("#seed"), DEMO_SEED)
        page.click(page.find("#w-title"))
        page.send_keys(page.find("#title"), "GitHub")
        page.click(page.find("#write"))
        page.wait_for("return document.querySelector('#status').dataset.kind === 'ok'", timeout=30)
        # Let the display's flash end and the views settle before the picture is taken.
        time.sleep(1.5)
        page.execute("document.querySelector('.side').scrollTop = 0")
        with open(out, "wb") as f:
            f.write(page.screenshot())


if __name__ == "__main__":
    main(sys.argv[1])
