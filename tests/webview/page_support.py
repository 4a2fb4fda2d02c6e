"""What the page-behaviour tests share: helpers inside the page, the token's state, TOTP.

The tests drive the real page in the real window over the simulated token stack; `run` below
executes an async script body in the page (the page's own functions and `state` are in scope)
and returns its value, or fails the test with the page's exception.
"""

import base64
import hashlib
import hmac
import json
import os
import struct
import time

HERE = os.path.dirname(os.path.abspath(__file__))
QR_DATA = os.path.join(HERE, "..", "data", "qr")

# Installed once per session as window.T.
HELPERS = r"""
window.T = {
  lines() {
    return Array.from(document.querySelectorAll('#log li'))
      .map(li => [li.className, li.lastChild ? li.lastChild.textContent : '']);
  },
  texts() { return T.lines().map(l => l[1]); },
  mark() { T.from = document.querySelectorAll('#log li').length; },
  since() { return T.lines().slice(T.from || 0); },
  status() {
    const s = document.querySelector('#status');
    return s.hidden ? null : [s.dataset.kind, s.innerHTML];
  },
  buttons() {
    return Array.from(document.querySelectorAll('button'))
      .map(b => [b.id || b.getAttribute('aria-label') || b.textContent.trim(), b.disabled]);
  },
  disabled(ids) { return ids.map(id => document.querySelector(id).disabled); },
  sleep(ms) { return new Promise(r => setTimeout(r, ms)); },
  // Waits until fn() is true. The limit only catches a hang, so it is never below a minute,
  // far above what a loaded machine and the sanitized native side cost.
  async until(fn, ms = 15000, what = '') {
    const end = Date.now() + Math.max(ms, 60000);
    for (;;) {
      const v = await fn();
      if (v) return v;
      if (Date.now() > end) throw new Error('timed out waiting for ' + (what || fn.toString()));
      await T.sleep(50);
    }
  },
  async idle() { await T.until(() => !state.busy, 30000, 'the action to end'); },
  setValue(sel, v) {
    const el = document.querySelector(sel);
    el.value = v;
    el.dispatchEvent(new Event('input', {bubbles: true}));
  },
  check(sel, on) { const el = document.querySelector(sel); if (el.checked !== on) el.click(); },
  choose(name, value) {
    document.querySelector(`input[name="${name}"][value="${value}"]`).click();
  },
  text(sel) { return document.querySelector(sel).textContent; },
  file(b64, name, type) {
    const bytes = Uint8Array.from(atob(b64), c => c.charCodeAt(0));
    return new File([bytes], name, {type});
  },
};
"""

RUN = """
const done = arguments[arguments.length - 1];
const args = arguments[0];
(async () => { %s })().then(
  value => done({ok: true, value: value === undefined ? null : value}),
  error => done({ok: false, error: String(error && error.stack ? error.message + '\\n' + error.stack : error)}));
"""


class PageError(AssertionError):
    pass


def start(page):
    """Makes a fresh page ready for the helpers below."""
    page.set_timeouts(script=600000)  # a hang limit
    page.wait_for("return typeof state === 'object' && document.querySelectorAll('#keypad button').length === 10")
    page.execute(HELPERS)


def run(page, body, args=None):
    result = page.execute_async(RUN % body, args)
    if not result["ok"]:
        raise PageError(result["error"])
    return result["value"]


def token(stack, n=0):
    return json.loads(stack.sim("state", n))


def fixture(name):
    return os.path.abspath(os.path.join(QR_DATA, name))


def fixture_b64(name):
    with open(fixture(name), "rb") as f:
        return base64.b64encode(f.read()).decode()


def base32_decode(text):
    text = text.strip().replace(" ", "").upper()
    return base64.b32decode(text + "=" * (-len(text) % 8))


def totp(seed, digits, step, algorithm="SHA1", at=None):
    counter = int((time.time() if at is None else at) // step)
    digest = hmac.new(seed, struct.pack(">Q", counter),
                      hashlib.sha256 if algorithm == "SHA256" else hashlib.sha1).digest()
    offset = digest[-1] & 0x0F
    value = struct.unpack(">I", digest[offset:offset + 4])[0] & 0x7FFFFFFF
    return str(value % (10 ** digits)).zfill(digits)


class ExclusiveHold:
    """Holds a reader's card exclusively, as another program might, so a shared connection to
    it fails. PC/SC through ctypes (libpcsclite), inside the test's own stack."""

    def __init__(self, reader):
        import ctypes
        self.ctypes = ctypes
        self.lib = ctypes.CDLL("libpcsclite.so.1")
        self.lib.SCardEstablishContext.restype = ctypes.c_long
        self.lib.SCardConnect.restype = ctypes.c_long
        self.context = ctypes.c_long()
        self.card = ctypes.c_long()
        protocol = ctypes.c_ulong()
        rv = self.lib.SCardEstablishContext(ctypes.c_ulong(2), None, None, ctypes.byref(self.context))
        if rv != 0:
            raise RuntimeError(f"SCardEstablishContext: {rv & 0xFFFFFFFF:#x}")
        rv = self.lib.SCardConnect(self.context, reader.encode(), ctypes.c_ulong(1), ctypes.c_ulong(3),
                                   ctypes.byref(self.card), ctypes.byref(protocol))
        if rv != 0:
            self.lib.SCardReleaseContext(self.context)
            raise RuntimeError(f"SCardConnect: {rv & 0xFFFFFFFF:#x}")

    def release(self):
        if self.lib is not None:
            self.lib.SCardDisconnect(self.card, self.ctypes.c_ulong(0))
            self.lib.SCardReleaseContext(self.context)
            self.lib = None
