"""The page frame in the real window over the simulated token: the page's own arithmetic and
formats, actions and their one-at-a-time rule, the log, the status box, tabs, the trace switch,
reader polling, the key section and the clock sync."""

import time
import unittest

from page_support import run, start, token
from webview import GuiStack

NFC = "Pavon7 NFC Sim 00 00"
NFC_EMPTY = "Pavon7 NFC Sim 00 01"


class PageFrameTest(unittest.TestCase):
    def test_frame(self):
        with GuiStack() as stack, stack.session() as page:
            start(page)
            self.functions(page)
            self.first_read(page)
            self.reader_choice(page)
            self.one_action_at_a_time(page, stack)
            self.failures_and_key_section(page, stack)
            self.trace_and_sync(page, stack)
            self.tabs_log_keys_and_clock(page)

    def functions(self, page):
        """The page's own functions, through one call."""
        got = run(page, """
            const grey = Array.from(greyFrame(Uint8ClampedArray.from(
                [255,255,255,255, 255,0,0,255, 0,255,0,255, 0,0,255,255, 0,0,0,0]), 5));
            return {
              utc: [fmtUtc(0), fmtUtc(2 ** 32 - 1), fmtUtc(1700000000)],
              seg: [segSize(6, 157, 39), segSize(10, 157, 39), segSize(6, 107, 27),
                    segSize(8, 107, 27), segSize(10, 107, 27), segSize(6, 0, 0),
                    segSize(30, 40, 12), segSize(2, 157, 39)],
              bar: [barWidth(1), barWidth(1 / 30), barWidth(1 / 60), barWidth(null), barWidth(0.5)],
              title: [lcdTitle(3, ''), lcdTitle(1, 'GitHub'), lcdTitle(0, null)],
              ghost: [lcdGhost('12:34:56'), lcdGhost('-- 9'), lcdGhost('0123456789')],
              drift: [-2, -1, 0, 1, 2, 40].map(fmtDrift),
              esc: esc('<b a="1">&\\'x</b>'),
              grey,
              frame: [frameSize(1280, 720), frameSize(640, 480), frameSize(1920, 1080)],
              pad: [pad2(0), pad2(7), pad2(59)],
            };
        """)
        self.assertEqual(got["utc"], ["1970-01-01 00:00:00", "2106-02-07 06:28:15",
                                      "2023-11-14 22:13:20"])
        self.assertEqual(got["seg"], [20, 17, 14, 14, 11, 26, 10, 20])
        self.assertEqual(got["bar"], ["100%", "3%", "2%", "0", "50%"])
        self.assertEqual(got["title"], ["P3", "P1 GITHUB", "P0"])
        self.assertEqual(got["ghost"], ["88:88:88", "88!8", "8888888888"])
        self.assertEqual(got["drift"], ["-2 s", "in sync", "in sync", "in sync", "+2 s", "+40 s"])
        self.assertEqual(got["esc"], "&lt;b a=&quot;1&quot;&gt;&amp;'x&lt;/b&gt;")
        self.assertEqual(got["grey"], [255, 76, 149, 28, 0])
        self.assertEqual(got["frame"], [[800, 450], [640, 480], [800, 450]])
        self.assertEqual(got["pad"], ["00", "07", "59"])

    def first_read(self, page):
        """The token on the reader at start is read once, by the poll, and shown."""
        got = run(page, """
            await T.until(() => T.texts().some(t => t.startsWith('Token ')), 15000, 'the read');
            const marks = Array.from(document.querySelectorAll('#reader option'));
            marks.forEach(o => { o.dataset.seen = '1'; });
            await T.sleep(3500);   // two more polls with the card still there
            const options = Array.from(document.querySelectorAll('#reader option'));
            return {
              lines: T.lines(),
              options: options.map(o => [o.value, o.textContent]),
              kept: options.every(o => o.dataset.seen === '1'),
              pill: [T.text('#reader-state'), document.querySelector('#reader-state').dataset.state],
              facts: ['#f-serial', '#f-clock', '#f-drift'].map(T.text),
              caption: document.querySelector('#lcd-caption').innerHTML,
              lcd: [document.querySelector('#lcd').hidden, T.text('#lcd-title'), T.text('#lcd-code')],
              waiting: document.querySelector('.device').dataset.waiting,
              sync: document.querySelector('#sync-time').disabled,
              keypad: Array.from(document.querySelectorAll('#keypad button'))
                .map(b => b.getAttribute('aria-pressed')),
              write: T.text('#write-label'),
              blocks: ['#blk-seed', '#blk-settings', '#blk-title']
                .map(s => document.querySelector(s).classList.contains('off')),
              warn: document.querySelector('#settings-warn').hidden,
              display: T.text('#settings-display'),
            };
        """)
        serial = got["facts"][0]
        self.assertTrue(serial.startswith("82665861"), serial)
        self.assertEqual([l for l in got["lines"] if l[1].endswith("…")], [["", "Read token…"]])
        self.assertRegex(got["lines"][-1][1],
                         r"^Token 82665861\S*, clock \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC$")
        self.assertEqual(got["lines"][-1][0], "ok")
        self.assertEqual(got["options"], [
            ["", "Automatic"],
            ["Desk Contact Sim 00 00", "Desk Contact Sim 00 00 (contact)"],
            ["Desk Contact Sim 00 01", "Desk Contact Sim 00 01 (contact)"],
            [NFC, NFC], [NFC_EMPTY, NFC_EMPTY]])
        self.assertTrue(got["kept"], "an unchanged reader list rebuilt the select")
        self.assertEqual(got["pill"], ["Card detected", "card"])
        self.assertRegex(got["facts"][1], r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
        self.assertEqual(got["facts"][2], "in sync")
        self.assertEqual(got["caption"], f"Token <strong>{serial}</strong> on {NFC}. "
                                         "Pick a profile on the keypad or in the form.")
        self.assertFalse(got["lcd"][0])
        self.assertEqual(got["lcd"][1], "UTC")
        self.assertRegex(got["lcd"][2], r"^\d\d:\d\d:\d\d$")
        self.assertEqual(got["waiting"], "false")
        self.assertFalse(got["sync"])
        self.assertEqual(got["keypad"], ["false", "true"] + ["false"] * 8)
        self.assertEqual(got["write"], "Write profile 1")
        self.assertEqual(got["blocks"], [False, False, True])
        self.assertTrue(got["warn"])
        self.assertEqual(got["display"], "30 s")

    def reader_choice(self, page):
        """A reader without a card does not idle a shown token; choosing the token's reader
        again reads it at once."""
        got = run(page, """
            const select = document.querySelector('#reader');
            select.value = args.empty;
            select.dispatchEvent(new Event('change'));
            await T.until(() => T.text('#reader-state') === 'No card on reader', 10000, 'the pill');
            const during = {lcd: document.querySelector('#lcd').hidden, serial: T.text('#f-serial'),
                            conn: conn(), waiting: document.querySelector('.device').dataset.waiting};
            T.mark();
            select.value = args.nfc;
            select.dispatchEvent(new Event('change'));
            await T.until(() => T.since().some(l => l[1].startsWith('Token ')), 8000, 'the read');
            await T.idle();
            const after = {lines: T.since(), caption: document.querySelector('#lcd-caption').innerHTML};
            select.value = '';
            select.dispatchEvent(new Event('change'));
            await T.until(() => T.since().filter(l => l[1] === 'Read token…').length === 2, 8000);
            await T.idle();
            return {during, after, conn: conn(), auto: conn(2)};
        """, {"empty": NFC_EMPTY, "nfc": NFC})
        self.assertFalse(got["during"]["lcd"])
        self.assertTrue(got["during"]["serial"].startswith("82665861"))
        self.assertEqual(got["during"]["conn"], {"reader": NFC_EMPTY, "waitSecs": 10})
        self.assertEqual(got["during"]["waiting"], "true")
        self.assertEqual(got["after"]["lines"][0], ["", "Read token…"])
        self.assertIn(f" on {NFC}.", got["after"]["caption"])
        self.assertEqual(got["conn"], {"reader": None, "waitSecs": 10})
        self.assertEqual(got["auto"], {"reader": None, "waitSecs": 2})

    def one_action_at_a_time(self, page, stack):
        """While an action waits for the token every button is locked and a second action is
        dropped without a sign; what changes meanwhile (idle, key mode) holds after it; a card
        that a poll sees arrive meanwhile is not read afterwards."""
        stack.sim("remove", 0)
        run(page, """
            await T.until(() => T.text('#reader-state') === 'No card on reader', 10000);
            await T.until(() => document.querySelector('#sync-time').disabled, 3000, 'idle');
        """)
        got = run(page, """
            T.mark();
            // The check waits 10 s on the empty slot; the polls go on looking at every reader.
            const select = document.querySelector('#reader');
            select.value = args;
            document.querySelector('#verify-key').click();
            select.value = '';
            const busy = state.busy;
            const locked = T.buttons().filter(b => !b[1]).map(b => b[0]);
            readToken();                                        // dropped
            document.querySelector('#tab-program').requestSubmit();   // dropped
            document.querySelector('#read').click();            // disabled: nothing
            const usable = ['#reader', '#trace', '#seed', '#title', '#w-seed', '#pin',
                            'input[name="algo"][value="SHA256"]']
              .filter(s => document.querySelector(s).disabled);
            T.choose('keymode', 'ascii');                       // field enabled, eye saved enabled
            const eyeDuring = [document.querySelector('#key-eye').disabled,
                               document.querySelector('#key-eye').dataset.wasDisabled,
                               document.querySelector('#key').disabled];
            T.choose('keymode', 'default');
            T.choose('keymode', 'hex');
            const made = document.createElement('button');   // made during the action
            made.id = 'made-during';
            document.body.append(made);
            const linesDuring = T.since();
            return {busy, locked, usable, eyeDuring, linesDuring,
                    placeholder: document.querySelector('#key').placeholder,
                    focused: document.activeElement && document.activeElement.id};
        """, NFC_EMPTY)
        self.assertTrue(got["busy"])
        self.assertEqual(got["locked"], [], "buttons left enabled during an action")
        self.assertEqual(got["usable"], [])
        self.assertEqual(got["eyeDuring"], [True, "false", False])
        self.assertEqual(got["linesDuring"], [["", "Check customer key…"]])
        self.assertTrue(got["placeholder"].startswith("e.g. "))
        self.assertEqual(got["focused"], "key")
        stack.sim("insert", 0)
        got = run(page, """
            await T.until(() => T.text('#reader-state') === 'Card detected', 8000, 'the card');
            const seenBusy = state.busy;
            await T.idle();
            await T.sleep(3500);     // polls that see the card while nothing runs
            const made = document.querySelector('#made-during');
            const madeDisabled = made.disabled;
            made.remove();
            return {seenBusy, lines: T.since(), status: T.status() && T.status()[1],
                    eye: document.querySelector('#key-eye').disabled, madeDisabled,
                    disabled: T.buttons().filter(b => b[1]).map(b => b[0])};
        """)
        self.assertTrue(got["seenBusy"])
        self.assertEqual([l[0] for l in got["lines"]], ["", "err"])
        self.assertTrue(got["status"].startswith("<strong>Check customer key failed.</strong> "))
        self.assertFalse(got["eye"])
        self.assertFalse(got["madeDisabled"])
        self.assertEqual(sorted(got["disabled"]), ["reset", "sync-time"])
        stack.sim("remove", 0)
        run(page, "await T.until(() => T.text('#reader-state') === 'No card on reader', 10000);")
        stack.sim("insert", 0)
        run(page, """
            await T.until(() => T.since().filter(l => l[1] === 'Read token…').length === 1, 8000);
            await T.idle();
        """)

    def failures_and_key_section(self, page, stack):
        got = run(page, """
            const out = {};
            T.choose('keymode', 'ascii');
            T.setValue('#key', '');
            T.mark();
            document.querySelector('#verify-key').click();
            await T.idle();
            out.empty = [T.since(), T.status()];
            T.setValue('#key', 'Wr0ng key');
            document.querySelector('#key-eye').click();
            out.shown = [document.querySelector('#key').type,
                         document.querySelector('#key-eye').getAttribute('aria-pressed'),
                         document.querySelector('#key-eye').title,
                         document.querySelector('#key-eye').getAttribute('aria-label'),
                         document.querySelector('#key-eye use').getAttribute('href')];
            T.mark();
            document.querySelector('#verify-key').click();
            await T.idle();
            out.wrong = [T.since(), T.status()];
            out.logText = document.querySelector('#log').textContent;
            out.statusText = document.querySelector('#status').textContent;
            T.choose('keymode', 'default');
            out.masked = [document.querySelector('#key').type, document.querySelector('#key').disabled,
                          document.querySelector('#key-eye').disabled,
                          document.querySelector('#key-eye').getAttribute('aria-pressed'),
                          document.querySelector('#key-eye use').getAttribute('href'),
                          document.querySelector('#key').placeholder,
                          document.querySelector('#key').value];
            out.key = keyInput();
            T.choose('keymode', 'ascii');
            out.keyAscii = keyInput();
            T.choose('keymode', 'default');
            return out;
        """)
        self.assertEqual(got["empty"][0], [
            ["", "Check customer key…"],
            ["err", "invalid parameter: customer key must not be empty"]])
        self.assertEqual(got["empty"][1], [
            "error", "<strong>Check customer key failed.</strong> "
                     "Invalid parameter: customer key must not be empty"])
        self.assertEqual(got["shown"], ["text", "true", "Hide the customer key",
                                        "Hide the customer key", "#i-eye-off"])
        self.assertEqual(got["wrong"][0][1][0], "err")
        self.assertRegex(got["wrong"][0][1][1],
                         r"^authentication failed: wrong customer key, 4 attempt\(s\) left$")
        self.assertRegex(got["wrong"][1][1], r"^<strong>Check customer key failed\.</strong> "
                                             r"Authentication failed: wrong customer key")
        self.assertNotIn("Wr0ng", got["logText"] + got["statusText"])
        self.assertEqual(token(stack)["attempts_left"], 4)
        self.assertEqual(got["masked"], ["password", True, True, "false", "#i-eye",
                                         "Factory key in use", "Wr0ng key"])
        self.assertEqual(got["key"], {"mode": "default"})
        self.assertEqual(got["keyAscii"], {"mode": "ascii", "value": "Wr0ng key"})
        run(page, """
            document.querySelector('#verify-key').click();
            await T.idle();
        """)
        self.assertEqual(token(stack)["attempts_left"], 5)

    def trace_and_sync(self, page, stack):
        got = run(page, """
            T.check('#trace', true);
            await T.sleep(200);
            T.mark();
            document.querySelector('#read').click();
            await T.idle();
            const traced = T.since();
            T.check('#trace', false);
            await T.sleep(200);
            T.mark();
            document.querySelector('#read').click();
            await T.idle();
            const plain = T.since();
            const drift = state.token.driftSeconds;
            T.mark();
            document.querySelector('#sync-time').click();
            await T.idle();
            return {traced, plain, drift, sync: T.since(), status: T.status()};
        """)
        traced = got["traced"]
        self.assertEqual(traced[0], ["", "Read token…"])
        self.assertEqual(traced[-1][0], "ok")
        apdu = traced[1:-1]
        self.assertGreaterEqual(len(apdu), 2)
        for kind, text in apdu:
            self.assertEqual(kind, "apdu")
            self.assertRegex(text, r"^(>>|<<) [0-9A-F]+$")
        self.assertEqual(apdu[0][1][:3], ">> ")
        self.assertEqual([l[0] for l in got["plain"]], ["", "ok"])
        drift = got["drift"]
        remark = f" (it was {'+' if drift > 0 else ''}{drift} s off)"
        self.assertEqual(got["sync"][0], ["", "Sync time…"])
        self.assertRegex(got["sync"][1][1], r"^Token clock set to \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC"
                         + remark.replace("(", r"\(").replace(")", r"\)").replace("+", r"\+") + "$")
        self.assertEqual(got["status"], ["ok", f"<strong>Token clock synced</strong> to this "
                                               f"computer's time{remark}. Profiles and seeds are unchanged."])
        self.assertLessEqual(abs(token(stack)["clock"] - time.time()), 10)

    def tabs_log_keys_and_clock(self, page):
        # The device key over the picture's key 5, clicked where it is drawn.
        page.click(page.find("#device-keys button:nth-child(6)"))
        got = run(page, """
            const out = {};
            out.profile = [state.profile, T.text('#write-label'),
                           document.querySelector('#keypad button:nth-child(6)').getAttribute('aria-pressed'),
                           document.querySelector('#keypad button:nth-child(2)').getAttribute('aria-pressed')];
            // Keys sit on the picture's keys: box of key 0 and key 9 in percent of the picture.
            const art = document.querySelector('.device-art img').getBoundingClientRect();
            const pct = (b) => { const r = b.getBoundingClientRect();
              return [(r.left - art.left) / art.width * 100, (r.top - art.top) / art.height * 100,
                      r.width / art.width * 100, r.height / art.height * 100]
                .map(v => Math.round(v * 10) / 10); };
            out.key0 = pct(devKey[0]);
            out.key9 = pct(devKey[9]);
            out.key1 = pct(devKey[1]);

            status('info', 'x');
            document.querySelector('[data-tab="device"]').click();
            out.device = [document.querySelector('#tab-program').hidden,
                          document.querySelector('#tab-device').hidden,
                          document.querySelector('#tab-reset').hidden,
                          Array.from(document.querySelectorAll('[data-tab]')).map(t => t.getAttribute('aria-selected')),
                          T.status()];
            status('info', 'y');
            document.querySelector('[data-tab="device"]').click();
            out.again = T.status();
            document.querySelector('[data-tab="program"]').click();

            document.querySelector('#log-clear').click();
            out.cleared = [document.querySelectorAll('#log li').length, T.text('#log-count')];
            log('first');
            out.one = T.text('#log-count');
            for (let i = 2; i <= 501; ++i) log('line ' + i, i % 2 ? 'ok' : '');
            out.full = [document.querySelectorAll('#log li').length, T.text('#log-count'),
                        T.texts()[0], T.texts()[499], document.querySelector('#log li time').textContent !== ''];
            log('<b>not markup</b>', 'err');
            out.plain = [document.querySelector('#log li:last-child b'), T.lines()[499]];

            // The clock counts on from the last read.
            state.preview = null;
            clockBase = {tokenTime: 12 * 3600, at: Date.now() - 2500};
            await tick();
            out.clock = [T.text('#lcd-code'), T.text('#lcd-ghost'), T.text('#lcd-title'),
                         document.querySelector('#lcd-bar').style.width];
            lcdShow('1234567890', 'P2 X', 0.5);
            const box = document.querySelector('#lcd');
            out.size = [getComputedStyle(document.querySelector('#lcd .lcd-main')).getPropertyValue('--seg-size').trim(),
                        segSize(10, box.clientWidth, box.clientHeight)];
            return out;
        """)
        self.assertEqual(got["profile"], [5, "Write profile 5", "true", "false"])
        for got_box, want in ((got["key0"], [11.3, 77.0, 33.4, 13.3]),
                              (got["key9"], [67.4, 30.0, 21.7, 13.0]),
                              (got["key1"], [11.3, 61.5, 21.7, 13.0])):
            for g, w in zip(got_box, want):
                self.assertAlmostEqual(g, w, delta=0.6)
        self.assertEqual(got["device"], [True, False, True, ["false", "true", "false"], None])
        self.assertIsNone(got["again"])
        self.assertEqual(got["cleared"], [0, ""])
        self.assertEqual(got["one"], "(1)")
        self.assertEqual(got["full"], [500, "(500)", "line 2", "line 501", True])
        self.assertIsNone(got["plain"][0])
        self.assertEqual(got["plain"][1], ["err", "<b>not markup</b>"])
        self.assertEqual(got["clock"][:3], ["12:00:02", "88:88:88", "UTC"])
        self.assertIn(got["clock"][3], ("0", "0px"))
        self.assertEqual(got["size"][0], f"{got['size'][1]}px")


if __name__ == "__main__":
    unittest.main()
