"""How much data a page call may carry, in the real window: each command's cap, refused by the
bridge before WebKit copies the body and by the native side from the declared length before
reading it, and a picture file too large for qr_image refused by the page from its size."""

import os
import tempfile
import time
import unittest

from webview import TAKE_INVOKE_KEY, WAIT_FOR_FAILURE, GuiStack, PeakGrowth

KIB = 1024
MIB = 1024 * KIB
QR_IMAGE_MAX = 48 * MIB

RAW_CALL = """
    const [key, command, headers, size, done] = arguments;
    fetch('/ipc/' + command, {method: 'POST',
                              headers: Object.assign({'x-pavon7-invoke-key': key}, headers),
                              body: new Uint8Array(size).fill(65)})
        .then(r => r.text().then(t => done({status: r.status, text: t})),
              e => done({status: 0, text: String(e)}));
"""

# Sends n bytes of JSON text (a seed of n letters) or n raw bytes through the bridge.
BIG_CALL = """
    const [command, n, json, letter, done] = arguments.length === 5
        ? arguments : [...Array.from(arguments).slice(0, 3), 'A', arguments[3]];
    const body = json ? {seed: {format: 'base32', value: letter.repeat(n)}}
                      : new Uint8Array(n).fill(65);
    window.__PAVON7__.invoke(command, body).then(v => done([true, v]), e => done([false, e]));
"""


def too_large(command, limit_text, length=None):
    text = f"the call's data is too large: {command} takes at most {limit_text}"
    if command == "qr_frame":
        text += ", one byte per pixel of x-width × x-height"
    if length is not None:
        text += f"; this call has {length} bytes"
    return text


class CallLimitsTest(unittest.TestCase):
    def test_each_command_takes_what_fits_it(self):
        with GuiStack() as stack, stack.session() as page:
            page.wait_for("return document.readyState === 'complete'")
            # Text arguments: 64 KiB of JSON; the rest 4 KiB. At the cap the command answers
            # for itself.
            seed = 64 * KIB - len('{"seed":{"format":"base32","value":""}}')
            ok, text = page.execute_async(BIG_CALL, "check_seed", seed, True)
            self.assertEqual((ok, text),
                             (False, f"invalid parameter: seed is too long ({seed * 5 // 8} "
                                     "bytes, max 63)"))
            self.assertEqual(page.execute_async(BIG_CALL, "check_seed", seed + 1, True),
                             [False, too_large("check_seed", "65536 bytes (64 KiB)")])
            # Text that the cap admits, but not once encoded.
            self.assertEqual(
                page.execute_async(BIG_CALL, "check_seed", seed // 2 + 1, True, "é"),
                [False, too_large("check_seed", "65536 bytes (64 KiB)", 64 * KIB + 1)])
            self.assertEqual(page.execute_async(BIG_CALL, "readers", 4 * KIB + 1, False),
                             [False, too_large("readers", "4096 bytes (4 KiB)", 4 * KIB + 1)])
            self.assertEqual(page.invoke("check_seed", {"seed": {"format": "base32",
                                                                 "value": "JBSWY3DPEHPK3PXP"}}),
                             (True, 20))

            # A camera frame is exactly x-width × x-height bytes; a shorter one is no frame.
            size = {"x-width": "40", "x-height": "30"}
            self.assertEqual(page.invoke("qr_frame", raw=bytes(1201), headers=size),
                             (False, too_large("qr_frame", "1200 bytes", 1201)))
            self.assertEqual(page.invoke("qr_frame", raw=bytes(1200), headers=size), (True, None))
            self.assertEqual(page.invoke("qr_frame", raw=bytes(1199), headers=size), (True, None))
            # Sizes that are not numbers are the command's to name.
            self.assertEqual(page.invoke("qr_frame", raw=bytes(100), headers={"x-height": "2"}),
                             (False, "missing x-width"))
            self.assertEqual(
                page.invoke("qr_frame", raw=bytes(100),
                            headers={"x-width": "40px", "x-height": "2"}),
                (False, "x-width is not a valid number (a decimal number from 0 to 4294967295)"))

            # An image file: 48 MiB.
            self.assertEqual(page.execute_async(BIG_CALL, "qr_image", QR_IMAGE_MAX + 1, False),
                             [False, too_large("qr_image", "50331648 bytes (48 MiB)",
                                               QR_IMAGE_MAX + 1)])

            # The bridge stops an oversized call before WebKit copies its body: the program
            # does not grow with it (before, 100 MiB of JSON cost it 475 MiB and 24 s).
            with PeakGrowth(stack) as growth:
                answer = page.execute_async(BIG_CALL, "check_seed", 100 * MIB, True)
            self.assertEqual(answer[0], False)
            self.assertTrue(answer[1].startswith(too_large("check_seed", "65536 bytes (64 KiB)")),
                            answer)
            self.assertLess(growth.program, 64, vars(growth))

            # The native side holds the same caps for calls that do not come through the
            # bridge: from a declared length before reading, else while reading; a call that
            # says less than it carries, or says it badly, is refused.
            key = page.execute_async(TAKE_INVOKE_KEY)
            self.assertEqual(
                page.execute_async(RAW_CALL, key, "check_seed",
                                   {"x-pavon7-body-length": str(64 * KIB + 1)}, 64 * KIB + 1),
                {"status": 413,
                 "text": too_large("check_seed", "65536 bytes (64 KiB)", 64 * KIB + 1)})
            self.assertEqual(page.execute_async(RAW_CALL, key, "readers", {}, 4 * KIB + 1),
                             {"status": 413, "text": too_large("readers", "4096 bytes (4 KiB)")})
            answer = page.execute_async(RAW_CALL, key, "readers", {}, 4 * KIB)
            self.assertEqual(answer["status"], 200, answer)
            self.assertEqual(page.execute_async(RAW_CALL, key, "qr_frame", size, 1201),
                             {"status": 413, "text": too_large("qr_frame", "1200 bytes")})
            self.assertEqual(
                page.execute_async(RAW_CALL, key, "readers", {"x-pavon7-body-length": "10"}, 11),
                {"status": 400, "text": "the call's data is longer than the 10 bytes it declared"})
            for bad in ("", "+10", "1 0", "0x10", "99999999999999999999"):
                self.assertEqual(
                    page.execute_async(RAW_CALL, key, "readers", {"x-pavon7-body-length": bad}, 1),
                    {"status": 400,
                     "text": "the call's x-pavon7-body-length header is not a decimal number"},
                    bad)

    def test_the_page_refuses_a_picture_too_large_before_reading_it(self):
        with GuiStack() as stack, stack.session() as page, \
                tempfile.TemporaryDirectory() as work:
            page.wait_for("return document.readyState === 'complete'")
            page.set_timeouts(script=120_000)
            big = os.path.join(work, "huge photo.png")
            with open(big, "wb") as f:
                f.write(b"\x89PNG\r\n\x1a\n")
                f.truncate(513 * MIB)  # sparse: costs the disk nothing
            start = time.monotonic()
            with PeakGrowth(stack) as growth:
                page.send_keys(page.find("#qr-input"), big)
                failure = page.execute_async(WAIT_FOR_FAILURE)
            took = time.monotonic() - start
            self.assertTrue(failure.endswith(
                "the picture is too large to scan (513 MiB; at most 48 MiB)"), failure)
            self.assertIn("<strong>Read QR code from huge photo.png failed.</strong> The picture "
                          "is too large to scan (513 MiB; at most 48 MiB)",
                          page.execute("return document.querySelector('#status').innerHTML"))
            # Nothing was read: a hang or a read of the whole file is what these catch.
            self.assertLess(took, 60)
            self.assertLess(growth.program, 64, vars(growth))
            self.assertLess(growth.webkit, 64, vars(growth))

            # A file at the cap is read and sent; the native side then judges its bytes.
            at_cap = os.path.join(work, "at-cap.png")
            with open(at_cap, "wb") as f:
                f.truncate(QR_IMAGE_MAX)
            page.execute("document.querySelector('#log').replaceChildren()")
            page.send_keys(page.find("#qr-input"), at_cap)
            failure = page.execute_async(WAIT_FOR_FAILURE)
            self.assertTrue(failure.endswith(
                "invalid parameter: can't read the image: The image format could not be "
                "determined"), failure)


if __name__ == "__main__":
    unittest.main(verbosity=2)
