"""Token presence in the real window over the simulated token: a foreign device locks the
write buttons, outside text stays text, and a token gone is forgotten after 20 s, only once
a running action has ended."""

import time
import unittest

from page_support import ExclusiveHold, run, start
from webview import GuiStack

WRITE_BUTTONS = ["#write", "#set-pin", "#remove-pin", "#change-key", "#verify-key", "#reset",
                 "#set-display"]
FOREIGN = '1234<i>&"x'
ODD = '82665861<b>&"y'


class PagePresenceTest(unittest.TestCase):
    def test_presence(self):
        with GuiStack() as stack, stack.session() as page:
            start(page)
            run(page, "await T.until(() => state.token, 15000, 'the first read'); await T.idle();")
            self.failed_read_not_retried(page)
            self.foreign_device(page, stack)
            self.forgetting(page, stack)

    def failed_read_not_retried(self, page):
        """A card that arrives but cannot be read is tried once, not again on later polls."""
        choose = """
            const select = document.querySelector('#reader');
            select.value = args;
            select.dispatchEvent(new Event('change'));
            await T.until(() => T.text('#reader-state') === args[1], 10000, 'the pill');
        """
        run(page, choose.replace("args[1]", "'No card on reader'"), "Pavon7 NFC Sim 00 01")
        hold = ExclusiveHold("Pavon7 NFC Sim 00 00")
        try:
            run(page, "T.mark();" + choose.replace("args[1]", "'Card detected'"), "Pavon7 NFC Sim 00 00")
            got = run(page, """
                await T.until(() => T.since().length >= 2, 15000, 'the read to fail');
                await T.idle();
                await T.sleep(3500);
                return {lines: T.since(), status: T.status()};
            """)
        finally:
            hold.release()
        got["later"] = run(page, "await T.sleep(3200); return T.since().length;")
        self.assertEqual([l[:1] + [l[1] if l[0] == "" else "…"] for l in got["lines"]],
                         [["", "Read token…"], ["err", "…"]])
        self.assertTrue(got["status"][1].startswith("<strong>Read token failed.</strong> "))
        self.assertEqual(got["later"], 2)
        run(page, """
            const select = document.querySelector('#reader');
            select.value = '';
            select.dispatchEvent(new Event('change'));
            await T.until(() => T.since().filter(l => l[0] === 'ok').length === 1, 8000, 'the read');
            await T.idle();
        """)

    def foreign_device(self, page, stack):
        stack.sim("serial", 0, FOREIGN)
        got = run(page, """
            T.check('#reset-ok', true);
            T.mark();
            document.querySelector('#read').click();
            await T.idle();
            T.check('#reset-ok', false);
            T.check('#reset-ok', true);      // the box alone does not unlock the reset
            return {lines: T.since(), status: T.status(),
                    facts: ['#f-serial', '#f-clock', '#f-drift'].map(T.text),
                    caption: document.querySelector('#lcd-caption').innerHTML,
                    elements: document.querySelectorAll('#status i, #lcd-caption i').length,
                    lcd: document.querySelector('#lcd').hidden,
                    locked: T.disabled(args), sync: document.querySelector('#sync-time').disabled,
                    read: document.querySelector('#read').disabled,
                    other: state.otherDevice, clockBase};
        """, WRITE_BUTTONS)
        # As the box holds it: the markup characters are text (a quote needs no escape there).
        escaped = '1234&lt;i&gt;&amp;"x'
        self.assertEqual(got["lines"], [["", "Read token…"],
                                        ["err", f"Not a Pavon7-i token (serial {FOREIGN})"],
                                        ["ok", got["lines"][2][1]]])
        self.assertRegex(got["lines"][2][1], r"^Token 1234<i>&\"x, clock \d{4}-")
        self.assertEqual(got["status"], [
            "error", f"<strong>This device is not a Pavon7-i token.</strong> Its serial number "
                     f"{escaped} doesn't start with 82665861, so it can't be configured here. "
                     "Place a Pavon7-i token on the reader."])
        self.assertEqual(got["facts"], [FOREIGN, "—", "—"])
        self.assertEqual(got["caption"], f"<strong>Not a Pavon7-i token.</strong> Serial {escaped} "
                                         "doesn't start with 82665861.")
        self.assertEqual(got["elements"], 0)
        self.assertTrue(got["lcd"])
        self.assertEqual(got["locked"], [True] * 7)
        self.assertTrue(got["sync"])
        self.assertFalse(got["read"])
        self.assertTrue(got["other"])
        self.assertIsNone(got["clockBase"])

        # A supported token read while the mode is on ends it and hides the status.
        stack.sim("serial", 0, ODD)
        got = run(page, """
            document.querySelector('#read').click();
            await T.idle();
            return {status: T.status(), locked: T.disabled(args),
                    caption: document.querySelector('#lcd-caption').innerHTML,
                    serial: T.text('#f-serial'), sync: document.querySelector('#sync-time').disabled};
        """, WRITE_BUTTONS)
        self.assertIsNone(got["status"])
        self.assertEqual(got["locked"], [False] * 7)
        self.assertEqual(got["caption"], "Token <strong>82665861&lt;b&gt;&amp;\"y</strong> on "
                                         "Pavon7 NFC Sim 00 00. Pick a profile on the keypad or in the form.")
        self.assertEqual(got["serial"], ODD)
        self.assertFalse(got["sync"])

        # The foreign device again, then taken off: the buttons come back, the status stays.
        stack.sim("serial", 0, FOREIGN)
        run(page, """
            T.check('#reset-ok', false);
            document.querySelector('#read').click();
            await T.idle();
        """)
        stack.sim("remove", 0)
        got = run(page, """
            await T.until(() => !state.otherDevice, 10000, 'idle');
            return {locked: T.disabled(args), status: T.status() && T.status()[0],
                    waiting: document.querySelector('.device').dataset.waiting,
                    caption: document.querySelector('#lcd-caption').innerHTML};
        """, WRITE_BUTTONS)
        self.assertEqual(got["locked"], [False] * 5 + [True, False])
        self.assertEqual(got["status"], "error")
        self.assertEqual(got["waiting"], "true")
        self.assertEqual(got["caption"], "Hold the <strong>power key</strong> until the token enters "
                                         "programming mode, then lay it on the reader.")
        # A token read afterwards takes the foreign device's message away.
        stack.sim("serial", 0, "8266586100000042")
        stack.sim("insert", 0)
        got = run(page, """
            await T.until(() => state.token && state.token.isPavon7, 8000, 'the read');
            await T.idle();
            return T.status();
        """)
        self.assertIsNone(got)

    def forgetting(self, page, stack):
        run(page, "markDone(3); T.mark();")
        stack.sim("remove", 0)
        removed = time.monotonic()
        got = run(page, """
            await T.until(() => T.text('#reader-state') === 'No card on reader', 10000);
            await T.until(() => document.querySelector('#sync-time').disabled, 10000);
            return {facts: T.text('#f-serial'), lcd: document.querySelector('#lcd').hidden};
        """)
        self.assertEqual(got, {"facts": "8266586100000042", "lcd": True})
        # An action that waits for the token from 13 s until about 23 s after the removal; the
        # absence is timed from the first poll without the card, at most 1.6 s after it.
        time.sleep(max(0.0, 13 - (time.monotonic() - removed)))
        run(page, "document.querySelector('#verify-key').click();")
        got = run(page, """
            await T.sleep(Math.max(0, args * 1000));
            const during = {busy: state.busy, serial: T.text('#f-serial'), lines: T.since()};
            await T.idle();
            await T.until(() => T.text('#f-serial') === '—', 4000, 'the forgetting');
            await T.sleep(3500);
            return {during, lines: T.since(),
                    facts: ['#f-serial', '#f-clock', '#f-drift'].map(T.text),
                    marks: document.querySelectorAll('.done').length,
                    token: state.token, absentSince};
        """, 22.3 - (time.monotonic() - removed))
        self.assertTrue(got["during"]["busy"])
        self.assertEqual(got["during"]["serial"], "8266586100000042")
        self.assertNotIn("Token removed: serial and clock cleared", [l[1] for l in got["during"]["lines"]])
        lines = got["lines"]
        self.assertEqual(lines[0], ["", "Check customer key…"])
        self.assertEqual(lines[1][0], "err")
        self.assertEqual(lines[2:], [["", "Token removed: serial and clock cleared"]])
        self.assertEqual(got["facts"], ["—", "—", "—"])
        self.assertEqual(got["marks"], 0)
        self.assertIsNone(got["token"])
        self.assertIsNone(got["absentSince"])


if __name__ == "__main__":
    unittest.main()
