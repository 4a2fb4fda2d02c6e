"""Profile programming and the device forms in the real window over the simulated token: the
field checks, the write by its three switches (checked in the emulated token), the expected
code, PIN, display timeout, key change and factory reset."""

import time
import unittest

from page_support import base32_decode, run, start, token, totp
from webview import GuiStack

SEED_HEX = "3132333435363738393031323334353637383930313233343536373839303132"   # 32 bytes
SEED = bytes.fromhex(SEED_HEX)
TOKEN_CAPTION = (r"^Token <strong>82665861\S*</strong> on Pavon7 NFC Sim 00 00\. "
                 r"Pick a profile on the keypad or in the form\.$")

# (seed, settings, title) switches, profile, then what the page and the token should show.
WRITES = [
    ((True, True, True), 2, "settings, title, seed", "written"),
    ((True, True, False), 3, "settings, seed", "written"),
    ((True, False, True), 4, "title, seed", "seed"),
    ((True, False, False), 5, "seed", "seed"),
    ((False, True, True), 2, "settings, title", "updated"),
    ((False, True, False), 3, "settings", "updated"),
    ((False, False, True), 4, "title", "updated"),
    ((False, False, False), 6, None, "failed"),
]


def status_for(outcome, profile, parts):
    if outcome == "written":
        return ["ok", f"<strong>Profile {profile} written.</strong> The display on the left shows "
                      "the code the token should show right now — check that they match."]
    if outcome == "seed":
        return ["ok", f"<strong>Seed written to profile {profile}.</strong> The profile keeps its "
                      "existing settings and clock."]
    if outcome == "updated":
        names = parts.split(", ")
        text = f"<strong>Profile {profile} updated</strong> ({' and '.join(names)})."
        if "settings" in names:
            text += " Its seed was cleared: write a seed before using it."
        return ["ok", text]
    return ["error", f"<strong>Write profile {profile} failed.</strong> "
                     "Invalid parameter: choose at least one thing to write"]


class PageProgramTest(unittest.TestCase):
    def test_program_and_device(self):
        with GuiStack() as stack, stack.session() as page:
            start(page)
            run(page, "await T.until(() => state.token, 15000, 'the first read'); await T.idle();")
            self.seed_field(page)
            self.title_and_blocks(page)
            self.write_matrix(page, stack)
            self.write_right_after_a_link(page, stack)
            self.device_forms(page, stack)
            self.factory_reset(page, stack)

    def seed_field(self, page):
        cases = [
            # format, text, hint, hint class, field invalid
            ("base32", "JBSWY3DP", "20-byte seed.", "hint good", False),
            ("base32", "jbsw y3dp-ehpk 3pxp", "20-byte seed.", "hint good", False),
            ("base32", "JBSWY3D1", "invalid Base32 character '1'", "hint bad", True),
            ("hex", "abc", "seed: hex string must have an even number of characters", "hint bad", True),
            ("hex", "", "Paste the secret, or paste or drop a QR code image here.", "hint", False),
            ("hex", "0x" + "ab" * 63, "63-byte seed.", "hint good", False),
            ("hex", "ab" * 64, "seed is too long (64 bytes, max 63)", "hint bad", True),
            ("hex", "zz", "seed: not a valid hex string", "hint bad", True),
            ("uri", "otpauth://hotp/X?secret=JBSWY3DP", None, "hint bad", True),
        ]
        got = run(page, """
            const out = [];
            for (const [format, text, want, cls] of args) {
              T.choose('seedfmt', format);
              await T.sleep(50);
              T.setValue('#seed', text);
              const hint = document.querySelector('#seed-hint');
              // The check answers 250 ms after the input at the soonest; allow for a busy machine.
              await T.sleep(300);
              await T.until(() => (want === null || hint.textContent === want) && hint.className === cls,
                            5000).catch(() => null);
              out.push([hint.textContent, hint.className,
                        document.querySelector('#seed').classList.contains('invalid'),
                        document.querySelector('#seed').placeholder]);
            }
            return out;
        """, [[c[0], c[1], c[2], c[3]] for c in cases])
        placeholders = {"base32": "e.g. QA7LTN2WRKV5GXE4HCUZ6MOB3YDJSIFP",
                        "hex": "e.g. 93b1e07c5a2f84d6e1c09b7a3f52d8e46c1a0b97",
                        "uri": "otpauth://totp/Service:alice?secret=…&issuer=Service"}
        for case, (hint, cls, invalid, placeholder) in zip(cases, got):
            with self.subTest(case=case[:2]):
                if case[2] is not None:
                    self.assertEqual(hint, case[2])
                self.assertEqual(cls, case[3])
                self.assertEqual(invalid, case[4])
                self.assertEqual(placeholder, placeholders[case[0]])

        got = run(page, """
            const out = {};
            // One pending check, run 250 ms after the last input: an invalid text replaced
            // within the quiet time is never checked.
            T.choose('seedfmt', 'base32');
            T.setValue('#seed', 'JBSWY3DP');
            await T.until(() => T.text('#seed-hint') === '20-byte seed.', 5000);
            const seen = [];
            const watch = new MutationObserver(() => seen.push(T.text('#seed-hint')));
            watch.observe(document.querySelector('#seed-hint'), {childList: true, characterData: true, subtree: true});
            for (let attempt = 0; attempt < 3; ++attempt) {
              seen.length = 0;
              T.setValue('#seed', 'JBSWY3D1');
              const first = performance.now();
              await T.sleep(100);
              T.setValue('#seed', 'JBSWY3DPEHPK3PXP');
              const last = performance.now();
              if (last - first > 200) continue;     // too slow to tell: the first may have run
              await T.until(() => seen.length > 0, 5000, 'the check');
              out.delay = performance.now() - last;
              break;
            }
            out.seen = seen.slice();
            watch.disconnect();
            // A link in capitals switches to the link format, which wants the exact scheme.
            T.setValue('#seed', '  OTPAUTH://TOTP/X?secret=JBSWY3DP');
            out.format = radio('seedfmt');
            out.placeholder = document.querySelector('#seed').placeholder;
            await T.until(() => T.text('#seed-hint') === 'not an otpauth:// URI', 5000).catch(() => null);
            out.upper = T.text('#seed-hint');
            // A link fills settings and title; editing the seed again puts them back.
            T.setValue('#seed', 'otpauth://totp/GitHub:alice?secret=JBSWY3DPEHPK3PXP&issuer=GitHub&digits=8');
            await T.until(() => T.text('#seed-hint').startsWith('Link read: GitHub'), 5000).catch(() => null);
            out.link = [T.text('#seed-hint'), radio('algo'), radio('digits'), radio('step'),
                        document.querySelector('#title').value, document.querySelector('#w-title').checked,
                        document.querySelector('#w-settings').checked];
            T.choose('digits', '6');
            T.setValue('#title', 'Other');
            T.setValue('#seed', 'otpauth://totp/GitHub:alice?secret=JBSWY3DPEHPK3PXP&issuer=GitHub&digits=8 ');
            await T.until(() => radio('digits') === '8' && document.querySelector('#title').value === 'GitHub', 5000).catch(() => null);
            out.again = [radio('digits'), document.querySelector('#title').value];
            T.setValue('#seed', 'otpauth://totp/-?secret=JBSWY3DPEHPK3PXP&algorithm=SHA256&period=60');
            await T.until(() => T.text('#seed-hint').startsWith('Link read: -.'), 5000).catch(() => null);
            out.untitled = [T.text('#seed-hint'), document.querySelector('#title').value,
                            document.querySelector('#w-title').checked];
            // Random seeds follow the algorithm chosen at the click.
            for (const [algo, fmt] of [['SHA256', 'hex'], ['SHA1', 'uri']]) {
              T.choose('algo', algo);
              T.choose('seedfmt', fmt);
              T.check('#w-seed', false);
              document.querySelector('#seed-hint').textContent = '';
              document.querySelector('#gen').click();
              await T.until(() => T.text('#seed-hint').startsWith('Random'), 10000);
              out[algo] = [document.querySelector('#seed').value.length, T.text('#seed-hint'),
                           document.querySelector('#seed-hint').className, radio('seedfmt'),
                           document.querySelector('#w-seed').checked,
                           document.querySelector('#blk-seed').classList.contains('off')];
            }
            // Copy: nothing at all for an empty field.
            T.setValue('#seed', '   ');
            document.querySelector('#seed-copy').click();
            await T.sleep(100);
            out.copyEmpty = [document.querySelector('#seed-copy').title,
                             document.querySelector('#seed-copy use').getAttribute('href')];
            T.setValue('#seed', 'JBSWY3DPEHPK3PXP');
            return out;
        """)
        self.assertEqual(got["seen"], ["20-byte seed."])
        self.assertGreaterEqual(got["delay"], 240)
        self.assertEqual(got["format"], "uri")
        self.assertEqual(got["placeholder"], "e.g. QA7LTN2WRKV5GXE4HCUZ6MOB3YDJSIFP")
        self.assertEqual(got["upper"], "not an otpauth:// URI")
        self.assertEqual(got["link"], [
            "Link read: GitHub (alice). SHA1 (default), 8 digits, 30 s (default). Title set to GitHub.",
            "SHA1", "8", "30", "GitHub", True, True])
        self.assertEqual(got["again"], ["8", "GitHub"])
        self.assertEqual(got["untitled"], [
            "Link read: -. SHA256, 6 digits (default), 60 s. No title in the code, add one if you like.",
            "", False])
        random_hint = ("Random {}-byte seed. Register it with your server before writing — "
                       "a seed can't be read back from the token.")
        self.assertEqual(got["SHA256"], [52, random_hint.format(32), "hint good", "base32", True, False])
        self.assertEqual(got["SHA1"], [32, random_hint.format(20), "hint good", "base32", True, False])
        self.assertEqual(got["copyEmpty"], ["Copy the seed", "#i-copy"])

        # Copy: a real click, so the clipboard write is allowed; the button's looks are recorded
        # as they change.
        run(page, """
            const b = document.querySelector('#seed-copy');
            T.looks = [];
            T.looksWatch = new MutationObserver(() => T.looks.push(
              [b.title, b.querySelector('use').getAttribute('href'), b.getAttribute('aria-label')]));
            T.looksWatch.observe(b, {attributes: true, subtree: true});
        """)
        page.click(page.find("#seed-copy"))
        got = run(page, """
            await T.until(() => T.looks.length >= 2 && T.looks[T.looks.length - 1][0] === 'Copy the seed', 5000).catch(() => null);
            T.looksWatch.disconnect();
            const seen = [];
            for (const look of T.looks) if (JSON.stringify(seen[seen.length - 1]) !== JSON.stringify(look)) seen.push(look);
            return seen;
        """)
        # The icon and the title change one after the other: keep the settled looks.
        self.assertIn(["Copied", "#i-check", "Copy the seed"], got)
        self.assertEqual(got[-1], ["Copy the seed", "#i-copy", "Copy the seed"])

    def title_and_blocks(self, page):
        got = run(page, """
            const out = {};
            T.check('#w-title', false);
            T.setValue('#title', '');
            await T.sleep(100);
            T.setValue('#title', 'a');
            out.on = [document.querySelector('#w-title').checked,
                      document.querySelector('#blk-title').classList.contains('off')];
            const rule = 'Up to 12 English letters and digits.';
            const letters = 'title may only contain English letters and digits';
            const cases = [['a b', letters],
                           ['\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9\\u00e9', 'title is too long (max 12 characters)'],
                           ['GitHub', rule], ['', rule], [' x', letters]];
            out.cases = [];
            for (const [t, want] of cases) {
              T.setValue('#title', t);
              const hint = document.querySelector('#title-hint');
              await T.until(() => hint.textContent === want, 5000).catch(() => null);
              out.cases.push([hint.textContent, hint.className,
                              document.querySelector('#title').classList.contains('invalid'),
                              document.querySelector('#w-title').checked]);
            }
            // Switches and blocks.
            out.blocks = [];
            for (const [s, p] of [[false, true], [true, false], [false, false], [true, true]]) {
              T.check('#w-seed', s);
              T.check('#w-settings', p);
              out.blocks.push([document.querySelector('#blk-seed').classList.contains('off'),
                               document.querySelector('#blk-settings').classList.contains('off'),
                               document.querySelector('#settings-warn').hidden]);
            }
            return out;
        """)
        self.assertEqual(got["on"], [True, False])
        rule = "Up to 12 English letters and digits."
        self.assertEqual(got["cases"], [
            ["title may only contain English letters and digits", "hint bad", True, True],
            ["title is too long (max 12 characters)", "hint bad", True, True],
            [rule, "hint", False, True],
            [rule, "hint", False, True],
            ["title may only contain English letters and digits", "hint bad", True, True],
        ])
        self.assertEqual(got["blocks"], [[True, False, False], [False, True, True],
                                         [True, True, True], [False, False, True]])

    def write_matrix(self, page, stack):
        for row, ((seed_on, settings_on, title_on), profile, parts, outcome) in enumerate(WRITES):
            with self.subTest(switches=(seed_on, settings_on, title_on)):
                before = token(stack)["profiles"][profile]
                title = f"Row{row}P{profile}"
                got = run(page, """
                    const [seedOn, settingsOn, titleOn, profile, title, seed] = args;
                    T.choose('seedfmt', 'hex');
                    T.setValue('#seed', '  ' + seed + ' ');
                    T.choose('algo', 'SHA256'); T.choose('digits', '8'); T.choose('step', '60');
                    T.choose('sleep', '60');
                    T.setValue('#title', ' ' + title);
                    T.check('#w-seed', seedOn); T.check('#w-settings', settingsOn);
                    T.check('#w-title', titleOn);
                    await T.sleep(300);
                    selectProfile(profile);
                    document.querySelector('#lcd').classList.remove('flash');
                    T.mark();
                    document.querySelector('#write').click();
                    const busyShown = !document.querySelector('#busy-program').hidden;
                    selectProfile(profile === 9 ? 8 : 9);   // too late to change the write
                    await T.idle();
                    selectProfile(profile);
                    return {
                      lines: T.since(), status: T.status(), busyShown,
                      busyAfter: document.querySelector('#busy-program').hidden,
                      done: [document.querySelectorAll('#keypad button')[profile].classList.contains('done'),
                             devKey[profile].classList.contains('done')],
                      flash: document.querySelector('#lcd').classList.contains('flash'),
                      preview: state.preview,
                      lcd: [T.text('#lcd-title'), T.text('#lcd-code'),
                            document.querySelector('#lcd-bar').style.width],
                      caption: document.querySelector('#lcd-caption').innerHTML,
                      fields: [document.querySelector('#seed').value, document.querySelector('#title').value],
                    };
                """, [seed_on, settings_on, title_on, profile, title, SEED_HEX])
                now = token(stack)
                after = now["profiles"][profile]
                self.assertEqual(got["lines"][0], ["", f"Write profile {profile}…"])
                self.assertTrue(got["busyShown"])
                self.assertTrue(got["busyAfter"])
                self.assertEqual(got["status"], status_for(outcome, profile, parts))
                self.assertEqual(got["fields"], ["  " + SEED_HEX + " ", " " + title])
                if outcome == "failed":
                    self.assertEqual(got["lines"][1:], [
                        ["err", "invalid parameter: choose at least one thing to write"]])
                    self.assertEqual(after, before)
                    self.assertEqual(got["done"], [False, False])
                    self.assertFalse(got["flash"])
                    continue
                self.assertEqual(got["lines"][1:], [["ok", f"Profile {profile}: wrote {parts}"]])
                self.assertEqual(got["done"], [True, True])
                self.assertTrue(got["flash"])
                # In the token.
                # (The emulated token keeps a seed under new settings; the page only warns.)
                self.assertEqual(after["seed_length"], 32 if seed_on else before["seed_length"])
                if title_on:
                    self.assertIn(after["title"], (title, title.upper()))
                else:
                    self.assertEqual(after["title"], before["title"])
                if settings_on:
                    self.assertEqual([after["algorithm"], after["digits"], after["step"]],
                                     ["SHA256", 8, 60])
                    self.assertEqual(now["display_timeout"], 2)
                    self.assertLessEqual(abs(now["clock"] - time.time()), 10)
                else:
                    self.assertEqual([after["algorithm"], after["digits"], after["step"]],
                                     [before["algorithm"], before["digits"], before["step"]])
                if outcome == "written":
                    self.assertEqual(got["preview"], {
                        "seed": {"format": "hex", "value": SEED_HEX}, "algorithm": "SHA256",
                        "digits": 8, "step": 60, "profile": profile,
                        "title": title if title_on else ""})
                    want_top = f"P{profile} {title.upper()}" if title_on else f"P{profile}"
                    self.assertEqual(got["lcd"][0], want_top)
                    self.assertIn(got["lcd"][1], (totp(SEED, 8, 60, "SHA256"),
                                                  totp(SEED, 8, 60, "SHA256", time.time() - 10)))
                    self.assertRegex(got["lcd"][2], r"^\d+%$")
                    self.assertEqual(got["caption"], f"Expected code for profile {profile}. "
                                                     f"Press <kbd>{profile}</kbd> on the token and compare.")
                else:
                    # No new code: the caption of the one before goes with it.
                    self.assertIsNone(got["preview"])
                    self.assertRegex(got["caption"], TOKEN_CAPTION)
                    self.assertEqual(got["lcd"][0], "UTC")

        # Failures found by the page come before anything is sent.
        got = run(page, """
            const out = [];
            for (const [seed, title] of [['', 'X'], ['ABCD', '  '], ['', '']]) {
              T.check('#w-seed', true); T.check('#w-title', true);
              T.setValue('#seed', seed); T.setValue('#title', title);
              T.mark();
              document.querySelector('#write').click();
              await T.idle();
              out.push([T.since()[1], T.status()]);
            }
            return out;
        """)
        self.assertEqual(got, [
            [["err", "enter a seed, or switch Seed off"],
             ["error", "<strong>Write profile 6 failed.</strong> Enter a seed, or switch Seed off"]],
            [["err", "enter a title, or switch Title off"],
             ["error", "<strong>Write profile 6 failed.</strong> Enter a title, or switch Title off"]],
            [["err", "enter a seed, or switch Seed off"],
             ["error", "<strong>Write profile 6 failed.</strong> Enter a seed, or switch Seed off"]],
        ])

    def write_right_after_a_link(self, page, stack):
        """A write started before the pasted link was read sends the link's settings and title,
        as the form then shows them."""
        link = ("otpauth://totp/Acme:bob?secret=JBSWY3DPEHPK3PXP&issuer=Acme"
                "&algorithm=SHA256&digits=8&period=60")
        got = run(page, """
            T.choose('seedfmt', 'base32');
            T.choose('algo', 'SHA1'); T.choose('digits', '6'); T.choose('step', '30');
            T.check('#w-seed', true); T.check('#w-settings', true); T.check('#w-title', false);
            T.setValue('#title', '');
            await T.sleep(300);
            selectProfile(8);
            T.mark();
            T.setValue('#seed', args);
            document.querySelector('#write').click();
            await T.idle();
            await T.sleep(400);      // a check still to come would change the form now
            return {lines: T.since(), status: T.status(), preview: state.preview,
                    form: [radio('algo'), radio('digits'), radio('step'),
                           document.querySelector('#title').value,
                           document.querySelector('#w-title').checked],
                    code: T.text('#lcd-code'), top: T.text('#lcd-title')};
        """, link)
        self.assertEqual(got["lines"], [["", "Write profile 8…"],
                                        ["ok", "Profile 8: wrote settings, title, seed"]])
        self.assertEqual(got["status"][0], "ok")
        self.assertEqual(got["form"], ["SHA256", "8", "60", "Acme", True])
        self.assertEqual(got["preview"], {"seed": {"format": "uri", "value": link}, "algorithm": "SHA256",
                                          "digits": 8, "step": 60, "profile": 8, "title": "Acme"})
        self.assertEqual(got["top"], "P8 ACME")
        seed = base32_decode("JBSWY3DPEHPK3PXP").ljust(20, b"\0")
        self.assertIn(got["code"], (totp(seed, 8, 60, "SHA256"), totp(seed, 8, 60, "SHA256", time.time() - 10)))
        written = token(stack)["profiles"][8]
        self.assertEqual([written["algorithm"], written["digits"], written["step"], written["seed_length"]],
                         ["SHA256", 8, 60, 20])
        self.assertIn(written["title"], ("Acme", "ACME"))

    def device_forms(self, page, stack):
        got = run(page, """
            document.querySelector('[data-tab="device"]').click();
            const out = {};
            out.filter = [];
            for (const typed of ['1a2 b3-4', '123456789012', '\\u0661\\u0662', 'x']) {
              T.setValue('#pin', typed);
              out.filter.push(document.querySelector('#pin').value);
            }
            // Pasted text: its digits, then the first 8 of them.
            out.pasted = [];
            for (const [before, pasted] of [['', '1234 5678 90'], ['12', ' 3-4-5-6-7-8-9']]) {
              const pin = document.querySelector('#pin');
              T.setValue('#pin', before);
              pin.focus();
              pin.setSelectionRange(before.length, before.length);
              document.execCommand('insertText', false, pasted);
              out.pasted.push(pin.value);
            }
            T.setValue('#pin', '');
            T.mark();
            document.querySelector('#set-pin').click();
            await T.idle();
            out.emptyPin = [T.since(), T.status()];
            T.choose('sleep', '120');
            out.display = T.text('#settings-display');
            return out;
        """)
        self.assertEqual(got["filter"], ["1234", "12345678", "", ""])
        self.assertEqual(got["pasted"], ["12345678", "12345678"])
        self.assertEqual(got["emptyPin"], [
            [["", "Set lock PIN…"], ["err", "enter a lock PIN of 1 to 8 digits"]],
            ["error", "<strong>Set lock PIN failed.</strong> Enter a lock PIN of 1 to 8 digits"]])
        self.assertEqual(got["display"], "120 s")
        sent = token(stack)["commands_received"]

        # Display timeout, then the PIN on and off, each confirmed on the token.
        got = run(page, """
            const out = {};
            T.mark();
            document.querySelector('#set-display').click();
            await T.idle();
            out.display = [T.since(), T.status()];
            T.setValue('#pin', '2468');
            T.mark();
            document.querySelector('#set-pin').click();
            await T.idle();
            out.pin = [T.since(), T.status(), document.querySelector('#pin').value,
                       T.texts().concat(T.status()).some(t => /(^|\D)2468(\D|$)/.test(t))];
            return out;
        """)
        self.assertEqual(got["display"], [
            [["", "Set display timeout…"], ["ok", "Display turns off after 120 s (all profiles)"]],
            ["ok", "<strong>Display timeout set to 120 s</strong> for the whole token."]])
        self.assertEqual(got["pin"], [
            [["", "Set lock PIN…"], ["ok", "Lock PIN sent, waiting for confirmation on the token"]],
            ["info", "<strong>Press <kbd>0</kbd> on the token</strong> to confirm the new lock PIN."],
            "", False])
        state = token(stack)
        self.assertGreater(state["commands_received"], sent)
        self.assertEqual(state["display_timeout"], 3)
        self.assertEqual(state["pending_confirmation"], "set_pin")
        stack.sim("press0", 0)
        self.assertTrue(token(stack)["pin_enabled"])
        got = run(page, """
            T.setValue('#pin', '99');
            T.mark();
            document.querySelector('#remove-pin').click();
            await T.idle();
            return [T.since(), T.status(), document.querySelector('#pin').value];
        """)
        self.assertEqual(got, [
            [["", "Remove lock PIN…"], ["ok", "Lock PIN removal sent, waiting for confirmation on the token"]],
            ["info", "<strong>Press <kbd>0</kbd> on the token</strong> to confirm removing the lock PIN."],
            "99"])
        self.assertEqual(token(stack)["pending_confirmation"], "remove_pin")
        stack.sim("press0", 0)
        self.assertFalse(token(stack)["pin_enabled"])

        # New customer key: page checks first, nothing sent; then the change and its use.
        sent = token(stack)["commands_received"]
        got = run(page, """
            const out = [];
            for (const [a, b] of [['', ''], ['n3w Key', 'n3w key'], ['', 'x']]) {
              T.setValue('#newkey', a); T.setValue('#newkey2', b);
              T.mark();
              document.querySelector('#change-key').click();
              await T.idle();
              out.push([T.since()[1], T.status(), document.querySelector('#newkey').value,
                        document.querySelector('#newkey2').value]);
            }
            return out;
        """)
        self.assertEqual(got, [
            [["err", "enter the new customer key"],
             ["error", "<strong>Change customer key failed.</strong> Enter the new customer key"], "", ""],
            [["err", "the two new customer keys don't match"],
             ["error", "<strong>Change customer key failed.</strong> The two new customer keys don't match"],
             "n3w Key", "n3w key"],
            [["err", "enter the new customer key"],
             ["error", "<strong>Change customer key failed.</strong> Enter the new customer key"], "", "x"],
        ])
        self.assertEqual(token(stack)["commands_received"], sent)
        got = run(page, """
            const out = {};
            T.choose('newkeymode', 'hex');
            T.setValue('#newkey', '00112233445566778899AABBCCDDEEFF');
            T.setValue('#newkey2', '00112233445566778899AABBCCDDEEFF');
            T.mark();
            document.querySelector('#change-key').click();
            await T.idle();
            out.change = [T.since(), T.status()];
            out.section = [radio('keymode'), document.querySelector('#key').value,
                           document.querySelector('#key').type, document.querySelector('#key').disabled,
                           document.querySelector('#key-eye').disabled,
                           document.querySelector('#key-eye').getAttribute('aria-pressed'),
                           document.querySelector('#newkey').value, document.querySelector('#newkey2').value];
            out.leak = ['#log', '#status'].some(s =>
              document.querySelector(s).textContent.toUpperCase().includes('00112233'));
            T.mark();
            document.querySelector('#verify-key').click();
            await T.idle();
            out.verify = T.since();
            return out;
        """)
        self.assertEqual(got["change"], [
            [["", "Change customer key…"], ["ok", "Customer key changed"]],
            ["ok", "<strong>Customer key changed.</strong> The customer key field on the left now "
                   "holds the new key. Store it somewhere safe."]])
        self.assertEqual(got["section"], ["hex", "00112233445566778899AABBCCDDEEFF", "password",
                                          False, False, "false", "", ""])
        self.assertFalse(got["leak"])
        self.assertEqual(got["verify"], [["", "Check customer key…"], ["ok", "Customer key accepted"]])

    def factory_reset(self, page, stack):
        got = run(page, """
            const out = {};
            // A write with seed and settings leaves marks and a preview to clear.
            document.querySelector('[data-tab="program"]').click();
            T.check('#w-seed', true); T.check('#w-settings', true); T.check('#w-title', false);
            T.choose('seedfmt', 'base32');
            T.setValue('#seed', 'JBSWY3DPEHPK3PXP');
            selectProfile(7);
            document.querySelector('#write').click();
            await T.idle();
            out.preview = [state.preview && state.preview.profile, T.text('#lcd-title')];
            document.querySelector('[data-tab="reset"]').click();
            out.before = document.querySelector('#reset').disabled;
            T.check('#reset-ok', true);
            out.ticked = document.querySelector('#reset').disabled;
            document.querySelector('#key-eye').click();        // the key shown in clear
            T.mark();
            document.querySelector('#reset').click();
            await T.idle();
            out.reset = [T.since(), T.status()];
            out.after = {
              box: document.querySelector('#reset-ok').checked,
              button: document.querySelector('#reset').disabled,
              mode: radio('keymode'),
              key: [document.querySelector('#key').value, document.querySelector('#key').disabled,
                    document.querySelector('#key').type, document.querySelector('#key').placeholder],
              eye: [document.querySelector('#key-eye').disabled,
                    document.querySelector('#key-eye').dataset.wasDisabled,
                    document.querySelector('#key-eye').getAttribute('aria-pressed')],
              marks: Array.from(document.querySelectorAll('#keypad button, #device-keys button'))
                .filter(b => b.classList.contains('done')).length,
              preview: state.preview,
              caption: document.querySelector('#lcd-caption').innerHTML,
            };
            return out;
        """)
        self.assertEqual(got["preview"], [7, "P7"])
        self.assertTrue(got["before"])
        self.assertFalse(got["ticked"])
        self.assertEqual(got["reset"], [
            [["", "Factory reset…"], ["ok", "Factory reset sent, waiting for confirmation on the token"]],
            ["info", "<strong>Press <kbd>0</kbd> on the token</strong> to confirm the reset. "
                     "Afterwards the factory customer key applies."]])
        caption = got["after"].pop("caption")
        self.assertEqual(got["after"], {
            "box": False, "button": True, "mode": "default",
            "key": ["", True, "password", "Factory key in use"],
            "eye": [True, "true", "false"], "marks": 0, "preview": None})
        self.assertRegex(caption, TOKEN_CAPTION)
        self.assertEqual(token(stack)["pending_confirmation"], "factory_reset")
        stack.sim("press0", 0)
        state = token(stack)
        self.assertEqual([p["seed_length"] for p in state["profiles"]], [0] * 10)
        self.assertEqual([p["title"] for p in state["profiles"]], [""] * 10)
        got = run(page, """
            T.mark();
            document.querySelector('#verify-key').click();
            await T.idle();
            await T.until(() => T.text('#lcd-title') === 'UTC', 5000).catch(() => null);
            const out = [T.since(), T.text('#lcd-title')];
            // A preview whose code cannot be had ends with its caption.
            state.preview = {seed: {format: 'hex', value: 'zz'}, algorithm: 'SHA1', digits: 6, step: 30,
                             profile: 1, title: ''};
            setCaption('Expected code for profile 1. Press <kbd>1</kbd> on the token and compare.');
            await tick();
            return out.concat([state.preview, document.querySelector('#lcd-caption').innerHTML]);
        """)
        self.assertEqual(got[0], [["", "Check customer key…"], ["ok", "Customer key accepted"]])
        self.assertEqual(got[1], "UTC")
        self.assertIsNone(got[2])
        self.assertRegex(got[3], TOKEN_CAPTION)


if __name__ == "__main__":
    unittest.main()
