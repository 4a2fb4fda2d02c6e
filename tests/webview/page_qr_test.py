"""QR scanning in the real window: image file, paste and drop (built events carrying real
pictures), the account picker, the screen under Xvfb and the camera with WebKit's fake
capture device."""

import base64
import subprocess
import tempfile
import time
import unittest

from page_support import fixture, fixture_b64, run, start
from webview import GuiStack

EXAMPLE = "Example (alice@example.com)"
EXAMPLE_SEED = "JBSWY3DPEHPK3PXPAAAAAAAAAAAAAAAA"
HOTP_BANK = "Bank (bob): counter-based (HOTP), not supported by the token"
HOTP_SHOP = "Shop (carol): counter-based (HOTP), not supported by the token"

PASTE = """
    const [b64, name, type] = args;
    const data = new DataTransfer();
    if (b64 === null) data.setData('text/plain', name);
    else data.items.add(T.file(b64, name, type));
    const event = new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true});
    T.mark();
    const notCancelled = document.querySelector('#seed').dispatchEvent(event);
    // The picture's bytes are read before the scan starts.
    if (b64 === null) await T.sleep(300);
    else await T.until(() => T.since().length > 0, 10000, 'the scan');
    await T.idle();
    return {cancelled: !notCancelled, lines: T.since(), status: T.status()};
"""

DROP = """
    const [b64, name, type] = args;
    const seed = document.querySelector('#seed');
    const data = new DataTransfer();
    if (b64 === null) data.setData('text/plain', name);
    else data.items.add(T.file(b64, name, type));
    seed.dispatchEvent(new DragEvent('dragover', {dataTransfer: data, bubbles: true, cancelable: true}));
    const over = seed.classList.contains('dragover');
    T.mark();
    const notCancelled = seed.dispatchEvent(
      new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true}));
    const cleared = !seed.classList.contains('dragover');
    // The picture's bytes are read before the scan starts.
    if (b64 === null) await T.sleep(300);
    else await T.until(() => T.since().length > 0, 10000, 'the scan');
    await T.idle();
    return {over, cleared, cancelled: !notCancelled, lines: T.since(), status: T.status()};
"""

# A camera that films a picture: a 1280 × 720 canvas painting it 600 px wide, ten frames a
# second, handed out by getUserMedia. show() changes the picture; stop() ends the painting
# and gives getUserMedia back.
FAKE_CAMERA = """
    const loadPicture = async (b64) => createImageBitmap(new Blob(
      [Uint8Array.from(atob(b64), c => c.charCodeAt(0))], {type: 'image/png'}));
    const fakeCamera = async (b64) => {
      let picture = await loadPicture(b64);
      const canvas = document.createElement('canvas');
      canvas.width = 1280; canvas.height = 720;
      const g = canvas.getContext('2d');
      const draw = () => {
        g.fillStyle = '#fff'; g.fillRect(0, 0, 1280, 720);
        g.drawImage(picture, 390, 60, 600, 600);
      };
      draw();
      const painter = setInterval(draw, 100);
      const stream = canvas.captureStream(10);
      const media = navigator.mediaDevices;
      media.getUserMedia = async () => stream;
      return {
        stream,
        show: async (next) => { picture = await loadPicture(next); },
        stop: () => { clearInterval(painter); delete media.getUserMedia; },
      };
    };
"""

# A camera that takes 400 ms to open, with a new painted stream each time; it records every
# track it hands out, the frame timers (300 ms intervals) the page keeps running and how many
# openings are under way.
SLOW_CAMERA = """
    const slowCamera = () => {
      const media = navigator.mediaDevices;
      const tracks = [], painters = [], timers = new Set();
      let opening = 0;
      const setI = window.setInterval, clearI = window.clearInterval;
      window.setInterval = (f, ms, ...rest) => {
        const id = setI(f, ms, ...rest);
        if (ms === 300) timers.add(id);
        return id;
      };
      window.clearInterval = (id) => { timers.delete(id); clearI(id); };
      media.getUserMedia = async () => {
        opening += 1;
        await T.sleep(400);
        opening -= 1;
        const canvas = document.createElement('canvas');
        canvas.width = 640; canvas.height = 480;
        const g = canvas.getContext('2d');
        const draw = () => { g.fillStyle = '#fff'; g.fillRect(0, 0, 640, 480); };
        draw();
        painters.push(setI(draw, 100));
        const stream = canvas.captureStream(10);
        tracks.push(...stream.getTracks());
        return stream;
      };
      return {tracks, timers, opening: () => opening, stop: () => {
        painters.forEach(clearI);
        window.setInterval = setI; window.clearInterval = clearI;
        delete media.getUserMedia;
      }};
    };
"""

FORM = """
    return {seed: document.querySelector('#seed').value, format: radio('seedfmt'),
            hint: [T.text('#seed-hint'), document.querySelector('#seed-hint').className],
            invalid: document.querySelector('#seed').classList.contains('invalid'),
            placeholder: document.querySelector('#seed').placeholder,
            switches: ['#w-seed', '#w-settings', '#w-title'].map(s => document.querySelector(s).checked),
            settings: [radio('algo'), radio('digits'), radio('step')],
            title: document.querySelector('#title').value,
            picker: document.querySelector('#qr-pick').hidden};
"""


class PageQrTest(unittest.TestCase):
    def test_qr_sources(self):
        with GuiStack(mock_camera=True) as stack, stack.session() as page:
            start(page)
            run(page, "await T.until(() => state.token, 15000, 'the first read'); await T.idle();")
            self.file_input(page)
            self.paste(page)
            self.drop_and_picker(page)
            self.screen(page, stack)
            self.camera(page)
            self.stale_seed_check(page)

    def file_input(self, page):
        run(page, """
            T.choose('seedfmt', 'hex');
            T.setValue('#seed', 'zz');
            // Its check has answered: nothing of it can land on what the file fills in.
            await T.until(() => seedTimer === null && seedChecks.size === 0 &&
                                document.querySelector('#seed').classList.contains('invalid'),
                          10000, 'the seed check');
            T.mark();
        """)
        # The same file twice in a row is read twice.
        for _ in range(2):
            page.send_keys(page.find("#qr-input"), fixture("png-grey8.png"))
            run(page, "await T.until(() => T.since().some(l => l[0] === 'ok'), 10000); await T.idle();")
            got = run(page, "const lines = T.since(); T.mark(); return lines;")
            self.assertEqual(got, [["", "Read QR code from png-grey8.png…"],
                                   ["ok", f"QR (png-grey8.png): {EXAMPLE}"]])
        got = run(page, FORM)
        self.assertEqual(got, {
            "seed": EXAMPLE_SEED, "format": "base32",
            "hint": [f"From png-grey8.png: {EXAMPLE}. SHA1 (default), 6 digits (default), "
                     "30 s (default). Title set to Example.", "hint good"],
            "invalid": False, "placeholder": "e.g. QA7LTN2WRKV5GXE4HCUZ6MOB3YDJSIFP",
            "switches": [True, True, True], "settings": ["SHA1", "6", "30"], "title": "Example",
            "picker": True})
        self.assertEqual(run(page, "return document.querySelector('#qr-input').value;"), "")

    def paste(self, page):
        # One usable account beside two that are not: notes first, then the form fills.
        got = run(page, PASTE, [fixture_b64("export-one-usable.png"), "shot.png", "image/png"])
        self.assertTrue(got["cancelled"])
        self.assertEqual(got["lines"], [
            ["", "Read QR code from pasted image…"],
            ["err", f"Skipped {HOTP_BANK}"], ["err", f"Skipped {HOTP_SHOP}"],
            ["ok", "QR (pasted image): GitHub (alice)"]])
        got = run(page, FORM)
        self.assertEqual(got["hint"][0], "From pasted image: GitHub (alice). SHA1, 6 digits, "
                                         "30 s (default). Title set to GitHub.")
        self.assertEqual(got["title"], "GitHub")
        self.assertTrue(got["picker"])
        # Text is left to the usual paste.
        got = run(page, PASTE, [None, "JBSWY3DP", None])
        self.assertEqual((got["cancelled"], got["lines"]), (False, []))

    def drop_and_picker(self, page):
        got = run(page, DROP, [fixture_b64("export-three.png"), "export-three.png", "image/png"])
        self.assertTrue(got["over"] and got["cleared"] and got["cancelled"])
        self.assertEqual(got["lines"], [["", "Read QR code from export-three.png…"],
                                        ["err", f"Skipped {HOTP_BANK}"]])
        picker = run(page, """
            selectProfile(1);
            const pick = document.querySelector('#qr-pick');
            return {hidden: pick.hidden,
                    paragraphs: Array.from(pick.querySelectorAll('p')).map(p => p.textContent),
                    buttons: Array.from(pick.querySelectorAll('button')).map(b =>
                      [b.type, b.firstChild.textContent, b.querySelector('small').textContent,
                       b.querySelectorAll('*').length]),
                    markup: pick.querySelectorAll('b').length};
        """)
        self.assertEqual(picker, {
            "hidden": False,
            "paragraphs": ["This code holds 3 accounts. Choose the one for profile 1:",
                           f"Not usable on the token: {HOTP_BANK}"],
            "buttons": [["button", "GitHub (alice)", "SHA1, 6 digits", 2],
                        ["button", "Cloud (dave)", "SHA256, 8 digits", 2],
                        ["button", "<b>Mark</b> (eve)", "SHA1, 6 digits", 2]],
            "markup": 0})
        # Choosing an entry fills the form and hides the picker; the markup label stays text.
        for index, label, title, settings in ((1, "Cloud (dave)", "Cloud", ["SHA256", "8", "30"]),
                                             (2, "<b>Mark</b> (eve)", "bMarkb", ["SHA1", "6", "30"])):
            got = run(page, """
                T.mark();
                document.querySelectorAll('#qr-pick button')[args].click();
            """ + FORM.replace("return {", "return {lines: T.since(), "), index)
            self.assertEqual(got["lines"], [["ok", f"QR (export-three.png): {label}"]])
            self.assertTrue(got["picker"])
            self.assertEqual(got["settings"], settings)
            self.assertTrue(got["hint"][0].startswith(f"From export-three.png: {label}. "), got["hint"])
            if index == 1:
                self.assertEqual(got["title"], title)
            run(page, """
                const pick = document.querySelector('#qr-pick');
                pick.hidden = false;   // shown again for the next choice
            """)
        run(page, "document.querySelector('#qr-pick').hidden = true;")

        cases = [
            ("export-none-usable.png",
             [["err", f"Skipped {HOTP_BANK}"], ["err", f"Skipped {HOTP_SHOP}"],
              ["err", f"the QR code has no account this token can use ({HOTP_BANK}; {HOTP_SHOP})"]],
             f"The QR code has no account this token can use ({HOTP_BANK}; {HOTP_SHOP})"),
            ("no-code.png", [["err", "invalid parameter: no QR code found"]],
             "Invalid parameter: no QR code found"),
        ]
        for name, lines, message in cases:
            with self.subTest(name=name):
                got = run(page, DROP, [fixture_b64(name), name, "image/png"])
                self.assertEqual(got["lines"], [["", f"Read QR code from {name}…"]] + lines)
                self.assertEqual(got["status"], ["error", f"<strong>Read QR code from {name} failed."
                                                          f"</strong> {message}"])
        got = run(page, DROP, [None, "JBSWY3DP", None])
        self.assertEqual((got["cancelled"], got["lines"]), (False, []))

    def screen(self, page, stack):
        # A picture viewer beside the window shows the code; the scan hides the window itself.
        viewer = subprocess.Popen(["display", "-geometry", "+1300+100", fixture("png-grey8.png")],
                                  env=stack.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 120  # a hang limit
            while not self.code_on_screen(stack):
                self.assertLess(time.monotonic(), deadline, "the picture viewer did not show")
                time.sleep(0.1)
            got = run(page, """
                const before = T.status();
                T.mark();
                document.querySelector('#qr-screen').click();
                await T.idle();
                return {lines: T.since(), hint: T.text('#seed-hint'), before, status: T.status()};
            """)
        finally:
            viewer.terminate()
            viewer.wait()
        deadline = time.monotonic() + 120
        while any("png-grey8.png" in t for t in stack.window_titles()):
            self.assertLess(time.monotonic(), deadline, "the picture viewer did not go")
            time.sleep(0.1)
        self.assertEqual(got["lines"], [["", "Scan screen for a QR code…"], ["ok", f"QR (screen): {EXAMPLE}"]])
        self.assertTrue(got["hint"].startswith(f"From screen: {EXAMPLE}."))
        # The failure of the drop before it is gone.
        self.assertEqual(got["before"][0], "error")
        self.assertIsNone(got["status"])
        got = run(page, """
            T.mark();
            document.querySelector('#qr-screen').click();
            await T.idle();
            return {lines: T.since(), status: T.status()};
        """)
        text = ("no QR code found on the screen. Make sure the enrolment QR code is visible, "
                "or use the camera or an image file")
        self.assertEqual(got["lines"], [["", "Scan screen for a QR code…"], ["err", text]])
        self.assertEqual(got["status"], ["error", "<strong>Scan screen for a QR code failed.</strong> "
                                                  + text[0].upper() + text[1:]])

    @staticmethod
    def code_on_screen(stack):
        """Whether the viewer's picture is on the screen yet: its window shows before it paints."""
        if not any("png-grey8.png" in t for t in stack.window_titles()):
            return False
        with tempfile.NamedTemporaryFile(suffix=".png") as shot:
            subprocess.run(["import", "-window", "root", shot.name], env=stack.env,
                           capture_output=True, check=True)
            found = subprocess.run(["zbarimg", "--nodbus", "-q", "--raw", shot.name],
                                   capture_output=True, text=True)
        return "otpauth://totp/Example:alice@example.com" in found.stdout

    def camera(self, page):
        # The fake camera: frames reach the native side at 800 x 450; Cancel lets go of it.
        got = run(page, """
            const tracks = [];
            const media = navigator.mediaDevices;
            const open = media.getUserMedia.bind(media);
            media.getUserMedia = async (c) => { const s = await open(c); tracks.push(...s.getTracks()); return s; };
            // Frames answered: the hint below has seen them.
            const text = Response.prototype.text;
            let frames = 0;
            Response.prototype.text = async function () {
              const answer = await text.call(this);
              if (this.url.endsWith('/ipc/qr_frame')) frames += 1;
              return answer;
            };
            try {
              document.querySelector('#qr-camera').click();
              await T.until(() => cam.dialog.open, 10000, 'the dialog');
              await T.until(() => cam.canvas.width === 800 && cam.canvas.height === 450, 10000, 'a frame');
              await T.until(() => frames >= 2, 10000, 'two frames answered');
            } finally {
              Response.prototype.text = text;
            }
            const open_ = {dialog: cam.dialog.open, timer: cam.timer !== null,
                           live: tracks.map(t => t.readyState), hint: T.text('#cam-hint'),
                           video: [cam.video.videoWidth, cam.video.videoHeight]};
            document.querySelector('#cam-cancel').click();
            const closed = {dialog: cam.dialog.open, timer: cam.timer, stream: cam.stream,
                            source: cam.video.srcObject};
            // The tracks end a moment after the video has let go of them.
            const ended = () => tracks.every(t => t.readyState === 'ended');
            await T.until(ended, 10000, 'the tracks to end');
            closed.tracks = tracks.map(t => t.readyState);
            // Playback that fails: the stream is let go before the failure shows.
            tracks.length = 0;
            const play = HTMLMediaElement.prototype.play;
            cam.video.play = () => Promise.reject(new DOMException('playback refused', 'NotAllowedError'));
            document.querySelector('#status').hidden = true;
            document.querySelector('#qr-camera').click();
            await T.until(() => T.status(), 10000, 'the failure');
            await T.until(ended, 10000, 'the tracks to end');
            const failed = {status: T.status(), dialog: cam.dialog.open, stream: cam.stream,
                            tracks: tracks.map(t => t.readyState), timer: cam.timer};
            delete cam.video.play;
            // No camera interface at all.
            Object.defineProperty(navigator, 'mediaDevices', {value: undefined, configurable: true});
            document.querySelector('#status').hidden = true;
            document.querySelector('#qr-camera').click();
            const none = T.status();
            delete navigator.mediaDevices;
            return {open: open_, closed, failed, none, lines: T.texts().slice(-1)};
        """)
        self.assertEqual(got["open"]["video"], [1280, 720])
        self.assertTrue(got["open"]["dialog"] and got["open"]["timer"])
        self.assertEqual(got["open"]["live"], ["live"])
        self.assertEqual(got["open"]["hint"], "Hold the QR code steady in front of the camera.")
        self.assertEqual(got["closed"], {"dialog": False, "timer": None, "stream": None,
                                         "tracks": ["ended"], "source": None})
        self.assertEqual(got["failed"], {
            "status": ["error", "<strong>The camera couldn't be opened.</strong> playback refused. "
                                "Check the camera permission for this app, or use Scan screen or Image file."],
            "dialog": False, "stream": None, "tracks": ["ended"], "timer": None})
        self.assertEqual(got["none"], ["error", "<strong>No camera access here.</strong> "
                                                "Use Scan screen or Image file instead."])

        # A camera that shows a code: a canvas stream in place of the device, the rest as it is
        # (frames reduced and turned grey by the page, decoded by the native side).
        cases = [
            ("png-grey8.png", [["ok", f"QR (camera): {EXAMPLE}"]], None),
            ("export-none-usable.png", [["err", f"Skipped {HOTP_BANK}"], ["err", f"Skipped {HOTP_SHOP}"]],
             ["error", "<strong>QR code read.</strong> the QR code has no account this token can use "
                       f"({HOTP_BANK}; {HOTP_SHOP})"]),
        ]
        for name, lines, status in cases:
            with self.subTest(name=name):
                got = run(page, FAKE_CAMERA + """
                    const camera = await fakeCamera(args);
                    document.querySelector('#status').hidden = true;
                    T.mark();
                    document.querySelector('#qr-camera').click();
                    await T.until(() => T.since().length > 0 || T.status(), 20000, 'a result');
                    await T.sleep(300);
                    camera.stop();
                    return {lines: T.since(), status: T.status(), dialog: cam.dialog.open,
                            stream: cam.stream, tracks: camera.stream.getTracks().map(t => t.readyState),
                            frame: [cam.canvas.width, cam.canvas.height]};
                """, fixture_b64(name))
                self.assertEqual(got["lines"], lines)
                self.assertEqual(got["status"], status)
                self.assertEqual((got["dialog"], got["stream"], got["tracks"]), (False, None, ["ended"]))
                self.assertEqual(got["frame"], [800, 450])

        # A code that holds no authenticator secret: its error shows in the hint while the scan
        # goes on, and a code that does ends it.
        plain = base64.b64encode(subprocess.run(["qrencode", "-t", "PNG", "-s", "6", "-o", "-", "https://example.com/x"],
                                                capture_output=True, check=True).stdout).decode()
        got = run(page, FAKE_CAMERA + """
            const [plain, good] = args;
            const camera = await fakeCamera(plain);
            const failedBefore = T.status();
            const hint = document.querySelector('#cam-hint');
            hint.textContent = 'Hold the QR code steady in front of the camera.';
            T.mark();
            document.querySelector('#qr-camera').click();
            await T.until(() => hint.textContent !== 'Hold the QR code steady in front of the camera.', 20000, 'a frame error');
            const during = {hint: hint.textContent, open: cam.dialog.open, lines: T.since()};
            await camera.show(good);
            await T.until(() => T.since().length > 0, 20000, 'the result');
            camera.stop();
            return {during, lines: T.since(), open: cam.dialog.open, failedBefore, status: T.status()};
        """, [plain, fixture_b64("png-grey8.png")])
        self.assertTrue(got["during"]["open"])
        self.assertEqual(got["during"]["lines"], [])
        self.assertEqual(got["during"]["hint"], "invalid parameter: the QR code doesn't contain an "
                                                "authenticator secret (\"https://example.com/x\")")
        self.assertEqual(got["lines"], [["ok", f"QR (camera): {EXAMPLE}"]])
        self.assertFalse(got["open"])
        # The code read before without a usable account: its message goes with this result.
        self.assertTrue(got["failedBefore"][1].startswith("<strong>QR code read.</strong> "))
        self.assertIsNone(got["status"])

        self.camera_presses(page)
        self.camera_late_answers(page, plain)

    def stale_seed_check(self, page):
        """A typed seed's check that answers after a QR fill replaced the text is dropped,
        whether it found the typed seed good or bad: the fill's hint and the field stay."""
        for typed in ("abcd", "zz"):
            with self.subTest(typed=typed):
                got = run(page, """
                    const [typed, b64] = args;
                    T.choose('seedfmt', 'hex');
                    await T.until(() => seedTimer === null && seedChecks.size === 0, 10000, 'the checks');
                    // The typed seed's check answer is held until the fill has happened.
                    const text = Response.prototype.text;
                    let release = null;
                    Response.prototype.text = async function () {
                      const answer = await text.call(this);
                      if (this.url.endsWith('/ipc/check_seed')) await new Promise(r => { release = r; });
                      return answer;
                    };
                    try {
                      T.setValue('#seed', typed);
                      await T.until(() => release, 10000, 'the check to answer');
                      const data = new DataTransfer();
                      data.items.add(T.file(b64, 'shot.png', 'image/png'));
                      T.mark();
                      document.querySelector('#seed').dispatchEvent(
                        new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));
                      await T.until(() => T.since().some(l => l[0] === 'ok'), 10000, 'the fill');
                      await T.idle();
                      release();
                      await T.until(() => seedChecks.size === 0, 10000, 'the held check');
                    } finally {
                      Response.prototype.text = text;
                    }
                """ + FORM, [typed, fixture_b64("png-grey8.png")])
                self.assertEqual((got["seed"], got["format"], got["invalid"]), (EXAMPLE_SEED, "base32", False))
                self.assertEqual(got["hint"], [f"From pasted image: {EXAMPLE}. SHA1 (default), 6 digits "
                                               "(default), 30 s (default). Title set to Example.", "hint good"])

    def camera_late_answers(self, page, plain):
        """A frame's answer held back until the camera was cancelled and opened again on a
        blank picture belongs to nobody: the new opening goes on, its hint and the seed are
        untouched. Released while its own opening is still open, it is applied as usual."""
        marker = "Hold the QR code steady in front of the camera."
        failure = ("invalid parameter: the QR code doesn't contain an authenticator secret "
                   "(\"https://example.com/x\")")
        cases = [
            # picture, opened again, lines, seed, hint, still scanning
            ("png-grey8.png", True, [], "", marker, True),
            ("plain", True, [], "", marker, True),
            ("png-grey8.png", False, [["ok", f"QR (camera): {EXAMPLE}"]], EXAMPLE_SEED, marker, False),
            ("plain", False, [], "", failure, True),
        ]
        pictures = {"png-grey8.png": fixture_b64("png-grey8.png"), "plain": plain}
        for picture, reopen, lines, seed, hint, scanning in cases:
            with self.subTest(picture=picture, reopen=reopen):
                got = run(page, FAKE_CAMERA + """
                    const [picture, blank, reopen] = args;
                    // The first qr_frame answer that saw a code is held until released; the
                    // answers after it are counted.
                    const text = Response.prototype.text;
                    let release = null, later = 0;
                    Response.prototype.text = async function () {
                      const answer = await text.call(this);
                      if (!this.url.endsWith('/ipc/qr_frame')) return answer;
                      if (release !== null) later += 1;
                      else if (answer !== 'null') await new Promise(r => { release = r; });
                      return answer;
                    };
                    const hint = document.querySelector('#cam-hint');
                    try {
                      hint.textContent = 'Hold the QR code steady in front of the camera.';
                      T.setValue('#seed', '');
                      let camera = await fakeCamera(picture);
                      T.mark();
                      document.querySelector('#qr-camera').click();
                      await T.until(() => release, 20000, 'an answer to hold');
                      if (reopen) {
                        document.querySelector('#cam-cancel').click();
                        camera.stop();
                        camera = await fakeCamera(blank);
                        document.querySelector('#qr-camera').click();
                        await T.until(() => cam.dialog.open && later > 0, 20000, 'a frame of the new opening');
                      }
                      const stream = cam.stream;
                      const before = later;
                      release();
                      // Two more answers: the scan goes on after the held one was handled.
                      await T.until(() => later >= before + 2 || !cam.dialog.open, 20000, 'the next frames');
                      if (!cam.dialog.open) {
                        await T.until(() => camera.stream.getTracks().every(t => t.readyState === 'ended'),
                                      10000, 'the tracks to end');
                      }
                      const got = {lines: T.since(), seed: document.querySelector('#seed').value,
                                   hint: hint.textContent, scanning: cam.dialog.open,
                                   same: cam.stream === stream && stream !== null, timer: cam.timer !== null,
                                   tracks: camera.stream.getTracks().map(t => t.readyState)};
                      if (cam.dialog.open) document.querySelector('#cam-cancel').click();
                      camera.stop();
                      return got;
                    } finally {
                      Response.prototype.text = text;
                      hint.textContent = 'Hold the QR code steady in front of the camera.';
                    }
                """, [pictures[picture], fixture_b64("no-code.png"), reopen])
                self.assertEqual(got, {"lines": lines, "seed": seed, "hint": hint, "scanning": scanning,
                                       "same": scanning, "timer": scanning,
                                       "tracks": ["live" if scanning else "ended"]})

    def camera_presses(self, page):
        """A camera that takes 400 ms to open, pressed twice 100 ms apart: every track it handed
        out ends, whether the dialog is then cancelled or playback fails, and no frame timer is
        left running."""
        cases = [
            # playback failure, status
            (None, None),
            ("The operation was aborted.",
             ["error", "<strong>The camera couldn't be opened.</strong> The operation was aborted. "
                       "Check the camera permission for this app, or use Scan screen or Image file."]),
        ]
        for failure, status in cases:
            with self.subTest(failure=failure):
                got = run(page, SLOW_CAMERA + """
                    const camera = slowCamera();
                    if (args !== null) {
                      cam.video.play = async () => {
                        await T.sleep(200);
                        throw new DOMException(args, 'AbortError');
                      };
                    }
                    document.querySelector('#status').hidden = true;
                    document.querySelector('#qr-camera').click();
                    await T.sleep(100);
                    document.querySelector('#qr-camera').click();
                    await T.until(() => cam.dialog.open || T.status(), 10000, 'the camera');
                    const opened = cam.dialog.open;
                    document.querySelector('#cam-cancel').click();
                    // Any opening still under way ends.
                    await T.until(() => camera.opening() === 0 && !cam.opening, 10000, 'the openings');
                    await T.until(() => camera.tracks.every(t => t.readyState === 'ended'), 10000,
                                  'the tracks to end');
                    delete cam.video.play;
                    camera.stop();
                    return {opened, status: T.status(), dialog: cam.dialog.open, stream: cam.stream,
                            tracks: camera.tracks.map(t => t.readyState), timers: camera.timers.size};
                """, failure)
                self.assertGreater(len(got["tracks"]), 0)
                self.assertEqual(set(got["tracks"]), {"ended"})
                self.assertEqual((got["dialog"], got["stream"], got["timers"]), (False, None, 0))
                self.assertEqual(got["status"], status)
                self.assertEqual(got["opened"], failure is None)


if __name__ == "__main__":
    unittest.main()
