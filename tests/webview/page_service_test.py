"""Token presence through faults of the PC/SC service, in the real window over the simulated
token: a token swapped for another between two polls is read, a stalled service is named on the
pill without piling up calls and the page recovers when it goes on, and after an outage that
made the page forget the token it reads the token again by itself."""

import ctypes
import os
import signal
import threading
import time
import unittest

from page_support import run, start
from webview import GuiStack

READER = "Pavon7 NFC Sim 00 00"
OTHER = "8266586100000077"


def reader_events(reader):
    """(card present, card event count) of a reader as the stack's pcscd reports it now."""

    class ReaderState(ctypes.Structure):
        _fields_ = [("reader", ctypes.c_char_p), ("user", ctypes.c_void_p),
                    ("current", ctypes.c_ulong), ("event", ctypes.c_ulong),
                    ("atr_length", ctypes.c_ulong), ("atr", ctypes.c_ubyte * 33)]

    lib = ctypes.CDLL("libpcsclite.so.1")
    lib.SCardEstablishContext.restype = ctypes.c_long
    lib.SCardGetStatusChange.restype = ctypes.c_long
    context = ctypes.c_long()
    rv = lib.SCardEstablishContext(ctypes.c_ulong(2), None, None, ctypes.byref(context))
    if rv != 0:
        raise RuntimeError(f"SCardEstablishContext: {rv & 0xFFFFFFFF:#x}")
    try:
        state = ReaderState(reader=reader.encode())
        rv = lib.SCardGetStatusChange(context, ctypes.c_ulong(0), ctypes.byref(state),
                                      ctypes.c_ulong(1))
        if rv & 0xFFFFFFFF not in (0, 0x8010000A):  # success, or the time-out of a 0 ms wait
            raise RuntimeError(f"SCardGetStatusChange: {rv & 0xFFFFFFFF:#x}")
        return (state.event & 0x220) == 0x20, state.event >> 16
    finally:
        lib.SCardReleaseContext(context)


def wait_events(reader, present, beyond, timeout=15.0):
    """Waits until the reader shows (or no longer shows) a card with an event count past
    `beyond`; returns that count."""
    deadline = time.monotonic() + timeout
    while True:
        now_present, count = reader_events(reader)
        if now_present == present and count != beyond:
            return count
        if time.monotonic() > deadline:
            raise TimeoutError(f"{reader}: card {'in' if present else 'out'} not seen")
        time.sleep(0.05)


class PageServiceTest(unittest.TestCase):
    def test_service_faults(self):
        with GuiStack() as stack, stack.session() as page:
            start(page)
            run(page, "await T.until(() => state.token, 15000, 'the first read'); await T.idle();")
            self.swap_between_polls(page, stack)
            self.stalled_service(page, stack)
            self.outage(page, stack)

    def swap_between_polls(self, page, stack):
        """The page's script is held while the token is taken off and another laid on, so no
        poll sees the reader empty; the card event count tells the new card."""
        _, count = reader_events(READER)
        run(page, "T.mark();")
        swapped = []

        def swap():
            time.sleep(1)  # a poll in flight when the page was held has answered by now
            stack.sim("remove", 0)
            gone = wait_events(READER, False, count)
            stack.sim("serial", 0, OTHER)
            stack.sim("insert", 0)
            wait_events(READER, True, gone)
            swapped.append(time.monotonic())

        worker = threading.Thread(target=swap)
        worker.start()
        page.execute("const end = Date.now() + arguments[0]; while (Date.now() < end) {}", 12000)
        released = time.monotonic()
        worker.join()
        self.assertTrue(swapped and swapped[0] < released,
                        "the swap did not end while the page was held")
        lines = run(page, """
            await T.until(() => state.token && state.token.serial === args, 10000, 'the new token');
            await T.idle();
            return T.since();
        """, OTHER)
        self.assertEqual(lines[0], ["", "Read token…"])
        self.assertEqual(lines[1][0], "ok")
        self.assertTrue(lines[1][1].startswith(f"Token {OTHER}, clock "), lines)

    def stalled_service(self, page, stack):
        """pcscd stopped: the pill names the hang within a few seconds, one call waits for it
        instead of one more every poll, and the pill is right again as soon as it goes on."""
        pid = page.app_pids()[0]

        def threads():
            return len(os.listdir(f"/proc/{pid}/task"))

        stack.pcscd_signal(signal.SIGSTOP)
        try:
            got = run(page, """
                await T.until(() => T.text('#reader-state') === 'Smart card service not answering',
                              12000, 'the pill');
                return document.querySelector('#reader-state').dataset.state;
            """)
            self.assertEqual(got, "error")
            before = threads()
            time.sleep(7.5)  # five poll periods
            grown = threads() - before
        finally:
            stack.pcscd_signal(signal.SIGCONT)
        self.assertLessEqual(grown, 2, "a thread for every poll while the service hangs")
        got = run(page, """
            await T.until(() => T.text('#reader-state') === 'Card detected', 10000, 'the pill');
            return {busy: state.busy, serial: state.token && state.token.serial};
        """)
        self.assertEqual(got, {"busy": False, "serial": OTHER})

    def outage(self, page, stack):
        """The service gone for longer than the forgetting: once it is back, the token on the
        reader is read without the user lifting it or pressing "Read token"."""
        run(page, "T.mark();")
        stack.service_reachable(False)
        try:
            run(page, """
                await T.until(() => T.text('#reader-state') === 'Smart card service not running',
                              10000, 'the pill');
                await T.until(() => !state.token, 40000, 'the forgetting');
            """)
        finally:
            stack.service_reachable(True)
        lines = run(page, """
            await T.until(() => state.token, 10000, 'the read after the outage');
            await T.idle();
            return T.since();
        """)
        self.assertEqual(lines[:2], [["", "Token removed: serial and clock cleared"],
                                     ["", "Read token…"]])
        self.assertEqual(lines[2][0], "ok")
        self.assertTrue(lines[2][1].startswith(f"Token {OTHER}, clock "), lines)
        self.assertEqual(run(page, "return T.text('#reader-state');"), "Card detected")


if __name__ == "__main__":
    unittest.main()
