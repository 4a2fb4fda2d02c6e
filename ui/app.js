'use strict';
// Page script of the configurator window. One plain script, loaded last in the body, so every
// element it looks up exists. Declarations stay at the top level on purpose: the window tests
// call the page's own functions (fmtUtc, segSize, …) from outside.

// ---------------------------------------------------------------------------------------------
// Frame: bridge, lookups, state, log, status, actions

const { invoke, listen } = window.__PAVON7__;

const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => Array.from(document.querySelectorAll(selector));

function radio(name) {
  const checked = document.querySelector(`input[type="radio"][name="${name}"]:checked`);
  return checked ? checked.value : '';
}

function setRadio(name, value) {
  for (const input of $$(`input[type="radio"][name="${name}"]`)) {
    if (input.value === String(value)) {
      input.checked = true;
      return;
    }
  }
}

function esc(s) {
  return String(s)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

const state = {
  profile: 1,
  busy: false,
  token: null,
  preview: null,
  cardPresent: false,
  otherDevice: false,
};
let clockBase = null;
let absentSince = null;

const LOG_LIMIT = 500;

// Text from outside (account names, titles, file names) in an element of its own, so that a
// direction override inside it cannot reorder the text around it.
function isolated(text) {
  const element = document.createElement('bdi');
  element.textContent = text;
  return element;
}

// `msg`: a text, or a list of texts and nodes.
function log(msg, kind = '') {
  const list = $('#log');
  const item = document.createElement('li');
  if (kind) item.className = kind;
  const time = document.createElement('time');
  time.textContent = new Date().toLocaleTimeString(undefined, {
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
  });
  let text = document.createTextNode(String(msg));
  if (Array.isArray(msg)) {
    text = document.createElement('span');
    text.append(...msg);
  }
  item.append(time, text);
  list.append(item);
  while (list.children.length > LOG_LIMIT) list.firstElementChild.remove();
  list.scrollTop = list.scrollHeight;
  $('#log-count').textContent = `(${list.children.length})`;
}

// What the status box reports, when a later outcome may take it back: a failed QR scan (a
// later scan that succeeds) or a foreign device (a token read later).
const SCAN_STATUS = 'scan';
const FOREIGN_STATUS = 'foreign';
let statusTopic = '';

function status(kind, html, topic = '') {
  const box = $('#status');
  box.dataset.kind = kind;
  box.innerHTML = html;
  box.hidden = false;
  box.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
  statusTopic = topic;
}

// Hides the status box when it still reports `topic`.
function withdrawStatus(topic) {
  if (statusTopic === topic) $('#status').hidden = true;
}

// A failure may be a plain text (native answers, page checks) or, for a fault in the page
// itself, an Error object.
function failureText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e.message === 'string') return e.message;
  return String(e);
}

function upperFirst(text) {
  return text ? text.charAt(0).toUpperCase() + text.slice(1) : text;
}

// Sets the state a button returns to when the running action ends. While an action runs the
// button itself stays locked; outside one it takes the state at once.
function setButtonDisabled(button, disabled) {
  button.dataset.wasDisabled = String(disabled);
  button.disabled = state.busy ? true : disabled;
}

function syncResetButton() {
  $('#reset').disabled = state.busy || state.otherDevice || !$('#reset-ok').checked;
}

// `topic`: what a failure status of this action reports (see status).
async function run(label, busyEl, fn, topic = '') {
  if (state.busy) return undefined;
  state.busy = true;
  for (const button of $$('button')) {
    button.dataset.wasDisabled = String(button.disabled);
    button.disabled = true;
  }
  if (busyEl) busyEl.hidden = false;
  log(`${label}…`);
  try {
    return await fn();
  } catch (e) {
    const message = failureText(e);
    log(message, 'err');
    status('error', `<strong>${esc(label)} failed.</strong> ${esc(upperFirst(message))}`, topic);
    return undefined;
  } finally {
    state.busy = false;
    for (const button of $$('button')) button.disabled = button.dataset.wasDisabled === 'true';
    if (busyEl) busyEl.hidden = true;
    syncResetButton();
  }
}

function wireLog() {
  $('#log-clear').addEventListener('click', () => {
    $('#log').replaceChildren();
    $('#log-count').textContent = '';
  });
  $('#trace').addEventListener('change', (e) => {
    invoke('set_trace', { enabled: e.target.checked }).catch(() => {});
  });
  try {
    Promise.resolve(listen('apdu', (event) => log(event.payload, 'apdu'))).catch(() => {});
  } catch {
    // No trace lines then; the page works without them.
  }
}

function wireTabs() {
  const tabs = $$('.tabs [data-tab]');
  for (const tab of tabs) {
    tab.addEventListener('click', () => {
      for (const other of tabs) other.setAttribute('aria-selected', String(other === tab));
      const wanted = `tab-${tab.dataset.tab}`;
      for (const panel of $$('.panel')) panel.hidden = panel.id !== wanted;
      $('#status').hidden = true;
    });
  }
}

// ---------------------------------------------------------------------------------------------
// Device picture: LCD, profile keys

const COLS = [11.3, 39.2, 67.4];
const ROWS = [30.0, 45.7, 61.5];
const KEY_POS = {
  7: [0, 0],
  8: [1, 0],
  9: [2, 0],
  4: [0, 1],
  5: [1, 1],
  6: [2, 1],
  1: [0, 2],
  2: [1, 2],
  3: [2, 2],
};
const KEY0_RECT = { left: 11.3, top: 77.0, width: 33.4, height: 13.3 };
const KEY_W = 21.7;
const KEY_H = 13.0;

const IDLE_CAPTION =
  'Hold the <strong>power key</strong> until the token enters programming mode, then lay it on the reader.';

const lcd = {
  box: $('#lcd'),
  main: $('#lcd .lcd-main'),
  code: $('#lcd-code'),
  ghost: $('#lcd-ghost'),
  title: $('#lcd-title'),
  bar: $('#lcd-bar'),
};
const devKey = [];

function pad2(n) {
  return String(n).padStart(2, '0');
}

function fmtUtc(secs) {
  const d = new Date(secs * 1000);
  return (
    `${d.getUTCFullYear()}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())} ` +
    `${pad2(d.getUTCHours())}:${pad2(d.getUTCMinutes())}:${pad2(d.getUTCSeconds())}`
  );
}

function lcdTitle(profile, title) {
  return `P${profile} ${String(title || '').toUpperCase()}`.trim();
}

// Each lit cell gets a fully lit ghost of the same width under it.
function lcdGhost(text) {
  return text.replace(/[0-9-]/g, '8').replace(/ /g, '!');
}

// Font size of the main line for a text on a box of the given client size (0 = not laid out).
function segSize(length, clientWidth, clientHeight) {
  const w = (clientWidth || 160) - 10;
  const h = clientHeight || 50;
  return Math.max(10, Math.min(Math.floor(h * 0.52), Math.floor(w / (Math.max(length, 6) * 0.84))));
}

function barWidth(fraction) {
  return fraction == null ? '0' : `${Math.round(fraction * 100)}%`;
}

function lcdOff() {
  lcd.box.hidden = true;
}

function lcdShow(text, top = '', fraction = null) {
  lcd.box.hidden = false;
  lcd.code.textContent = text;
  lcd.ghost.textContent = lcdGhost(text);
  const size = segSize(text.length, lcd.box.clientWidth, lcd.box.clientHeight);
  lcd.main.style.setProperty('--seg-size', `${size}px`);
  lcd.title.textContent = top;
  lcd.bar.style.width = barWidth(fraction);
}

function lcdFlash() {
  lcd.box.classList.remove('flash');
  void lcd.box.offsetWidth; // restart the animation even when the class was still set
  lcd.box.classList.add('flash');
}

function setCaption(html) {
  $('#lcd-caption').innerHTML = html;
}

function setWaiting(on) {
  $('.device').dataset.waiting = String(on);
}

async function tick() {
  const p = state.preview;
  if (p) {
    let answer;
    try {
      answer = await invoke('preview_code', {
        seed: p.seed,
        algorithm: p.algorithm,
        digits: p.digits,
        step: p.step,
      });
    } catch {
      if (state.preview === p) endPreview(false);
      return;
    }
    // A preview ended while the code was asked for (token forgotten, reset) shows nothing.
    if (state.preview !== p) return;
    lcdShow(answer.code, lcdTitle(p.profile, p.title), answer.secondsLeft / answer.step);
    return;
  }
  if (clockBase) {
    const t = clockBase.tokenTime + Math.floor((Date.now() - clockBase.at) / 1000);
    const d = new Date(t * 1000);
    lcdShow(`${pad2(d.getUTCHours())}:${pad2(d.getUTCMinutes())}:${pad2(d.getUTCSeconds())}`, 'UTC');
  }
}

function selectProfile(i) {
  state.profile = i;
  const keypad = $$('#keypad button');
  for (let k = 0; k < 10; ++k) {
    keypad[k].setAttribute('aria-pressed', String(k === i));
    devKey[k].setAttribute('aria-pressed', String(k === i));
  }
  $('#write-label').textContent = `Write profile ${i}`;
}

function markDone(i, on = true) {
  $$('#keypad button')[i].classList.toggle('done', on);
  devKey[i].classList.toggle('done', on);
}

function keyRect(i) {
  if (i === 0) return KEY0_RECT;
  const [col, row] = KEY_POS[i];
  return { left: COLS[col], top: ROWS[row], width: KEY_W, height: KEY_H };
}

function buildKeypads() {
  const keypad = $('#keypad');
  const layer = $('#device-keys');
  for (let i = 0; i < 10; ++i) {
    const key = document.createElement('button');
    key.type = 'button';
    key.textContent = String(i);
    key.setAttribute('aria-pressed', String(i === state.profile));
    key.setAttribute('aria-label', `Profile ${i}`);
    key.addEventListener('click', () => selectProfile(i));
    keypad.append(key);

    const dev = document.createElement('button');
    dev.type = 'button';
    dev.setAttribute('aria-pressed', String(i === state.profile));
    dev.setAttribute('aria-label', `Profile ${i}`);
    const rect = keyRect(i);
    dev.style.left = `${rect.left}%`;
    dev.style.top = `${rect.top}%`;
    dev.style.width = `${rect.width}%`;
    dev.style.height = `${rect.height}%`;
    dev.addEventListener('click', () => selectProfile(i));
    layer.append(dev);
    devKey.push(dev);
  }
}

// ---------------------------------------------------------------------------------------------
// Readers and token presence

const POLL_MS = 1500;
const POLL_STALLED_MS = 3000;
const FORGET_AFTER_MS = 20000;
const WRITE_BUTTONS = [
  '#write',
  '#set-pin',
  '#remove-pin',
  '#change-key',
  '#verify-key',
  '#reset',
  '#set-display',
];
const HEX_KEY_PLACEHOLDER = 'e.g. 3F9A0C71D2B4…';

function conn(wait = 10) {
  const reader = $('#reader').value;
  return { reader: reader === '' ? null : reader, waitSecs: wait };
}

function keyInput() {
  const mode = radio('keymode');
  if (mode === 'default') return { mode: 'default' };
  return { mode, value: $('#key').value };
}

function setPill(kind, text) {
  const pill = $('#reader-state');
  pill.dataset.state = kind;
  pill.textContent = text;
}

function showReaders(readers) {
  const select = $('#reader');
  const listed = Array.from(select.options)
    .slice(1)
    .map((o) => o.value);
  const names = readers.map((r) => r.name);
  const same = listed.length === names.length && listed.every((n, i) => n === names[i]);
  if (same) return;
  const choice = select.value;
  const automatic = document.createElement('option');
  automatic.value = '';
  automatic.textContent = 'Automatic';
  const options = [automatic];
  for (const r of readers) {
    const option = document.createElement('option');
    option.value = r.name;
    option.textContent = r.contactless ? r.name : `${r.name} (contact)`;
    options.push(option);
  }
  select.replaceChildren(...options);
  select.value = names.includes(choice) ? choice : '';
}

// Page time at which the readers call in flight started, or null. One call at a time: a service
// that hangs holds that one call, not one more every period.
let pollStartedAt = null;
// The card event counts of the relevant readers that held a card at the last poll. A count
// that moved while a card stays present is a card swapped for another between two polls.
let cardEvents = '';

async function pollReaders() {
  if (pollStartedAt !== null) {
    if (Date.now() - pollStartedAt >= POLL_STALLED_MS) {
      trackPresence(false);
      setPill('error', 'Smart card service not answering');
    }
    return;
  }
  pollStartedAt = Date.now();
  let readers;
  try {
    readers = await invoke('readers');
  } catch (e) {
    trackPresence(false);
    setPill('error', failureText(e).includes('not running') ? 'Smart card service not running' : 'Reader error');
    return;
  } finally {
    pollStartedAt = null;
  }
  showReaders(readers);
  const chosen = $('#reader').value;
  const relevant = chosen === '' ? readers : readers.filter((r) => r.name === chosen);
  const present = relevant.some((r) => r.cardPresent);
  const events = JSON.stringify(relevant.filter((r) => r.cardPresent).map((r) => [r.name, r.cardEvents]));
  if (readers.length === 0) setPill('none', 'No reader connected');
  else if (present) setPill('card', 'Card detected');
  else setPill('none', 'No card on reader');
  const arrived = present && (!state.cardPresent || events !== cardEvents);
  if (arrived && !state.busy) readToken(true);
  if (!present) {
    if (state.cardPresent && !state.preview) idle();
    setWaiting(true);
  }
  cardEvents = events;
  state.cardPresent = present;
  trackPresence(present);
}

function readToken(quiet = false) {
  return run('Read token', null, async () => {
    const t = await invoke('read_token', { conn: conn(quiet ? 2 : 10) });
    showToken(t);
    log(`Token ${t.serial}, clock ${fmtUtc(t.utcTime)} UTC`, 'ok');
  });
}

function fmtDrift(drift) {
  if (Math.abs(drift) < 2) return 'in sync';
  return `${drift > 0 ? '+' : ''}${drift} s`;
}

function showToken(t) {
  state.token = t;
  if (!t.isPavon7) {
    state.preview = null;
    clockBase = null;
    lcdOff();
    setWaiting(false);
    $('#f-serial').textContent = t.serial;
    $('#f-clock').textContent = '—';
    $('#f-drift').textContent = '—';
    setCaption(`<strong>Not a Pavon7-i token.</strong> Serial ${esc(t.serial)} doesn't start with 82665861.`);
    status(
      'error',
      `<strong>This device is not a Pavon7-i token.</strong> Its serial number ${esc(t.serial)} ` +
        "doesn't start with 82665861, so it can't be configured here. Place a Pavon7-i token on the reader.",
      FOREIGN_STATUS
    );
    log(`Not a Pavon7-i token (serial ${t.serial})`, 'err');
    setOtherDevice(true);
    syncAvailable(false);
    return;
  }
  syncAvailable(true);
  if (state.otherDevice) {
    setOtherDevice(false);
    $('#status').hidden = true;
  } else {
    withdrawStatus(FOREIGN_STATUS); // the mode ended with the card, its message did not
  }
  clockBase = { tokenTime: t.utcTime, at: Date.now() };
  $('#f-serial').textContent = t.serial;
  $('#f-clock').textContent = fmtUtc(t.utcTime);
  $('#f-drift').textContent = fmtDrift(t.driftSeconds);
  setWaiting(false);
  if (!state.preview) showClock();
}

// The clock of the shown token on the display, with its caption.
function showClock() {
  const t = state.token;
  setCaption(`Token <strong>${esc(t.serial)}</strong> on ${esc(t.reader)}. Pick a profile on the keypad or in the form.`);
  tick();
}

// Ends the expected-code preview, and its caption with it. `present`: the token has just
// answered, so it is on the reader whatever the last poll saw.
function endPreview(present) {
  if (!state.preview) return;
  state.preview = null;
  if (present || state.cardPresent) showClock();
  else idle();
}

function setOtherDevice(other) {
  state.otherDevice = other;
  for (const id of WRITE_BUTTONS) {
    const disabled = other || (id === '#reset' && !$('#reset-ok').checked);
    setButtonDisabled($(id), disabled);
  }
}

function syncAvailable(on) {
  setButtonDisabled($('#sync-time'), !on);
}

function idle() {
  if (state.otherDevice) setOtherDevice(false);
  setButtonDisabled($('#sync-time'), true);
  clockBase = null;
  lcdOff();
  setWaiting(true);
  setCaption(IDLE_CAPTION);
}

function trackPresence(present) {
  if (present) {
    absentSince = null;
    return;
  }
  if (!state.token && !state.preview) return;
  if (absentSince === null) absentSince = Date.now();
  if (!state.busy && Date.now() - absentSince >= FORGET_AFTER_MS) {
    absentSince = null;
    forgetToken();
  }
}

function forgetToken() {
  state.token = null;
  state.preview = null;
  // A card still on the reader (the service was away, not the card) is read at the next poll.
  state.cardPresent = false;
  for (const id of ['#f-serial', '#f-clock', '#f-drift']) $(id).textContent = '—';
  for (let i = 0; i < 10; ++i) markDone(i, false);
  idle();
  log('Token removed: serial and clock cleared');
}

function setIcon(button, symbol) {
  const use = button.querySelector('use');
  if (use) use.setAttribute('href', symbol);
}

function setKeyVisible(on) {
  const eye = $('#key-eye');
  $('#key').type = on ? 'text' : 'password';
  eye.setAttribute('aria-pressed', String(on));
  const text = on ? 'Hide the customer key' : 'Show the customer key';
  eye.title = text;
  eye.setAttribute('aria-label', text);
  setIcon(eye, on ? '#i-eye-off' : '#i-eye');
}

// The key field, its eye button, its mask and placeholder after the key mode changed.
function applyKeyMode() {
  const mode = radio('keymode');
  const field = $('#key');
  field.disabled = mode === 'default';
  setButtonDisabled($('#key-eye'), field.disabled);
  if (field.disabled) setKeyVisible(false);
  field.placeholder =
    mode === 'default' ? 'Factory key in use' : mode === 'ascii' ? 'Customer key' : HEX_KEY_PLACEHOLDER;
}

function wireReaderAndKey() {
  $('#reader').addEventListener('change', () => {
    state.cardPresent = false;
    pollReaders();
  });
  $('#read').addEventListener('click', () => readToken(false));

  $('#sync-time').addEventListener('click', () =>
    run('Sync time', null, async () => {
      const drift = state.token.driftSeconds;
      const t = await invoke('sync_time', { req: { conn: conn(), key: keyInput() } });
      showToken(t);
      const remark = ` (it was ${drift > 0 ? '+' : ''}${drift} s off)`;
      log(`Token clock set to ${fmtUtc(t.utcTime)} UTC${remark}`, 'ok');
      status(
        'ok',
        `<strong>Token clock synced</strong> to this computer's time${esc(remark)}. Profiles and seeds are unchanged.`
      );
    })
  );

  for (const input of $$('input[name="keymode"]')) {
    input.addEventListener('change', () => {
      applyKeyMode();
      if (!$('#key').disabled) $('#key').focus();
    });
  }
  $('#key-eye').addEventListener('click', () => setKeyVisible($('#key').type === 'password'));

  $('#verify-key').addEventListener('click', () =>
    run('Check customer key', null, async () => {
      await invoke('verify_key', { req: { conn: conn(), key: keyInput() } });
      status('ok', '<strong>Customer key accepted.</strong> The token unlocked with this key.');
      log('Customer key accepted', 'ok');
    })
  );
}

// ---------------------------------------------------------------------------------------------
// Profile programming

const placeholders = {
  base32: 'e.g. QA7LTN2WRKV5GXE4HCUZ6MOB3YDJSIFP',
  hex: 'e.g. 93b1e07c5a2f84d6e1c09b7a3f52d8e46c1a0b97',
  uri: 'otpauth://totp/Service:alice?secret=…&issuer=Service',
};
const TITLE_RULE = 'Up to 12 English letters and digits.';
const INVALID_PREFIX = 'invalid parameter: ';
let seedTimer = null;
const seedChecks = new Set(); // seed checks that have not answered yet

function withoutPrefix(text) {
  return text.startsWith(INVALID_PREFIX) ? text.slice(INVALID_PREFIX.length) : text;
}

function seedInput() {
  const value = $('#seed').value.trim();
  if (value === '') return null;
  return { format: radio('seedfmt'), value };
}

function settingsInput() {
  return {
    algorithm: radio('algo'),
    digits: Number(radio('digits')),
    step: Number(radio('step')),
    displayTimeout: Number(radio('sleep')),
    time: null,
  };
}

function syncBlocks() {
  const pairs = [
    ['#w-seed', '#blk-seed'],
    ['#w-settings', '#blk-settings'],
    ['#w-title', '#blk-title'],
  ];
  for (const [toggle, block] of pairs) $(block).classList.toggle('off', !$(toggle).checked);
  $('#settings-warn').hidden = !($('#w-settings').checked && !$('#w-seed').checked);
}

// What the entry set, as a list of texts and nodes.
function applyEntry(e) {
  setRadio('algo', e.algorithm);
  setRadio('digits', String(e.digits));
  setRadio('step', String(e.step));
  $('#w-settings').checked = true;
  const title = e.title || '';
  const field = $('#title');
  field.value = title;
  $('#w-title').checked = title !== '';
  field.dispatchEvent(new Event('input'));
  syncBlocks();
  const given = e.fromLink || [];
  const part = (name, text) => (given.includes(name) ? text : `${text} (default)`);
  const parts = [
    part('algorithm', e.algorithm),
    part('digits', `${e.digits} digits`),
    part('step', `${e.step} s`),
  ].join(', ');
  const titleText = title
    ? ['Title set to ', isolated(title), '.']
    : ['No title in the code, add one if you like.'];
  return [isolated(e.label), `. ${parts}. `, ...titleText];
}

function checkSeed() {
  const check = seedCheck();
  seedChecks.add(check);
  const done = () => seedChecks.delete(check);
  check.then(done, done);
  return check;
}

// A write sends what the form shows: a link pasted just before it fills the form first.
async function settleSeedCheck() {
  if (seedTimer !== null) {
    clearTimeout(seedTimer);
    seedTimer = null;
    checkSeed();
  }
  while (seedChecks.size > 0) await Promise.allSettled(seedChecks);
}

async function seedCheck() {
  const hint = $('#seed-hint');
  const field = $('#seed');
  hint.className = 'hint';
  field.classList.remove('invalid');
  const seed = seedInput();
  if (!seed) {
    hint.textContent = 'Paste the secret, or paste or drop a QR code image here.';
    return;
  }
  // An answer about a value that the field no longer holds (edited, or filled from a QR code
  // meanwhile) is dropped: it would overwrite what the field now shows.
  const current = () => {
    const now = seedInput();
    return now !== null && now.format === seed.format && now.value === seed.value;
  };
  try {
    if (seed.format === 'uri') {
      const entry = await invoke('parse_uri', { uri: seed.value });
      if (!current()) return;
      hint.replaceChildren('Link read: ', ...applyEntry(entry));
    } else {
      const bytes = await invoke('check_seed', { seed });
      if (!current()) return;
      hint.textContent = `${bytes}-byte seed.`;
    }
    hint.classList.add('good');
  } catch (e) {
    if (!current()) return;
    hint.textContent = withoutPrefix(failureText(e));
    hint.classList.add('bad');
    field.classList.add('invalid');
  }
}

async function checkTitle() {
  const field = $('#title');
  const hint = $('#title-hint');
  const t = field.value;
  if (t !== '' && !$('#w-title').checked) {
    $('#w-title').checked = true;
    syncBlocks();
  }
  let failure = null;
  if (t !== '') {
    try {
      await invoke('validate_title', { title: t });
    } catch (e) {
      failure = withoutPrefix(failureText(e));
    }
  }
  if (failure === null) {
    hint.className = 'hint';
    hint.textContent = TITLE_RULE;
    field.classList.remove('invalid');
  } else {
    hint.className = 'hint bad';
    hint.textContent = failure;
    field.classList.add('invalid');
  }
}

async function generateSeed() {
  const bytes = radio('algo') === 'SHA256' ? 32 : 20;
  let generated;
  try {
    generated = await invoke('generate_seed', { bytes });
  } catch {
    return;
  }
  setRadio('seedfmt', 'base32');
  $('#seed').value = generated.base32;
  $('#w-seed').checked = true;
  syncBlocks();
  await checkSeed();
  const now = seedInput();
  if (!now || now.format !== 'base32' || now.value !== generated.base32) return; // replaced meanwhile
  $('#seed-hint').textContent =
    `Random ${bytes}-byte seed. Register it with your server before writing — a seed can't be read back from the token.`;
}

async function copySeed() {
  const field = $('#seed');
  const text = field.value.trim();
  if (text === '') return;
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    field.select();
    document.execCommand('copy');
  }
  const button = $('#seed-copy');
  setIcon(button, '#i-check');
  button.title = 'Copied';
  setTimeout(() => {
    setIcon(button, '#i-copy');
    button.title = 'Copy the seed';
  }, 1500);
}

function writeProfile(event) {
  event.preventDefault();
  const profile = state.profile;
  run(`Write profile ${profile}`, $('#busy-program'), async () => {
    await settleSeedCheck();
    const wantSeed = $('#w-seed').checked;
    const wantSettings = $('#w-settings').checked;
    const wantTitle = $('#w-title').checked;
    const seed = wantSeed ? seedInput() : null;
    if (wantSeed && !seed) throw 'enter a seed, or switch Seed off';
    const title = wantTitle ? $('#title').value.trim() : null;
    if (wantTitle && title === '') throw 'enter a title, or switch Title off';
    const settings = wantSettings ? settingsInput() : null;
    const r = await invoke('program_profile', {
      req: { conn: conn(), key: keyInput(), profile, seed, title, settings },
    });
    showToken(r.token);
    const parts = [];
    if (r.wroteSettings) parts.push('settings');
    if (r.wroteTitle) parts.push('title');
    if (r.wroteSeed) parts.push('seed');
    log(`Profile ${profile}: wrote ${parts.join(', ')}`, 'ok');
    markDone(profile);
    lcdFlash();
    if (r.wroteSeed && r.wroteSettings) {
      const preview = {
        seed,
        algorithm: settings.algorithm,
        digits: settings.digits,
        step: settings.step,
        profile,
        title: title || '',
      };
      state.preview = preview;
      await tick();
      // A preview that could not show its code has already given the display back.
      if (state.preview === preview) {
        setCaption(`Expected code for profile ${profile}. Press <kbd>${profile}</kbd> on the token and compare.`);
      }
      status(
        'ok',
        `<strong>Profile ${profile} written.</strong> The display on the left shows the code the token should show right now — check that they match.`
      );
    } else if (r.wroteSeed) {
      endPreview(true);
      status(
        'ok',
        `<strong>Seed written to profile ${profile}.</strong> The profile keeps its existing settings and clock.`
      );
    } else {
      endPreview(true);
      const cleared = r.wroteSettings ? ' Its seed was cleared: write a seed before using it.' : '';
      status('ok', `<strong>Profile ${profile} updated</strong> (${parts.join(' and ')}).${cleared}`);
    }
  });
}

function wireProgram() {
  for (const id of ['#w-seed', '#w-settings', '#w-title']) $(id).addEventListener('change', syncBlocks);
  syncBlocks();
  for (const input of $$('input[name="seedfmt"]')) {
    input.addEventListener('change', () => {
      $('#seed').placeholder = placeholders[radio('seedfmt')];
      checkSeed();
    });
  }
  $('#seed').addEventListener('input', () => {
    const text = $('#seed').value.trim().toLowerCase();
    if (text.startsWith('otpauth') && radio('seedfmt') !== 'uri') setRadio('seedfmt', 'uri');
    clearTimeout(seedTimer);
    seedTimer = setTimeout(() => {
      seedTimer = null;
      checkSeed();
    }, 250);
  });
  $('#gen').addEventListener('click', generateSeed);
  $('#seed-copy').addEventListener('click', copySeed);
  $('#title').addEventListener('input', checkTitle);
  $('#tab-program').addEventListener('submit', writeProfile);
}

// ---------------------------------------------------------------------------------------------
// Device settings and factory reset

function showDisplayChoice() {
  $('#settings-display').textContent = `${radio('sleep')} s`;
}

function wireDevice() {
  const pin = $('#pin');
  // Digits first, then the first 8 of them. The field has no length limit of its own: that
  // would cut a pasted "1234 5678" before its space is dropped.
  pin.addEventListener('input', () => {
    const digits = pin.value.replace(/[^0-9]/g, '').slice(0, 8);
    if (digits !== pin.value) pin.value = digits;
  });
  for (const input of $$('input[name="sleep"]')) input.addEventListener('change', showDisplayChoice);
  showDisplayChoice();
  $('#reset-ok').addEventListener('change', syncResetButton);

  $('#dev-display').addEventListener('submit', (event) => {
    event.preventDefault();
    const seconds = Number(radio('sleep'));
    run('Set display timeout', null, async () => {
      await invoke('set_display_timeout', { req: { conn: conn(), key: keyInput() }, seconds });
      log(`Display turns off after ${seconds} s (all profiles)`, 'ok');
      status('ok', `<strong>Display timeout set to ${seconds} s</strong> for the whole token.`);
    });
  });

  $('#dev-pin').addEventListener('submit', (event) => {
    event.preventDefault();
    run('Set lock PIN', null, async () => {
      const value = pin.value;
      if (value === '') throw 'enter a lock PIN of 1 to 8 digits';
      await invoke('set_pin', { req: { conn: conn(), key: keyInput(), pin: value } });
      pin.value = '';
      log('Lock PIN sent, waiting for confirmation on the token', 'ok');
      status('info', '<strong>Press <kbd>0</kbd> on the token</strong> to confirm the new lock PIN.');
    });
  });

  $('#remove-pin').addEventListener('click', () =>
    run('Remove lock PIN', null, async () => {
      await invoke('remove_pin', { req: { conn: conn(), key: keyInput() } });
      log('Lock PIN removal sent, waiting for confirmation on the token', 'ok');
      status('info', '<strong>Press <kbd>0</kbd> on the token</strong> to confirm removing the lock PIN.');
    })
  );

  $('#dev-key').addEventListener('submit', (event) => {
    event.preventDefault();
    run('Change customer key', null, async () => {
      const mode = radio('newkeymode');
      const value = $('#newkey').value;
      if (value === '') throw 'enter the new customer key';
      if (value !== $('#newkey2').value) throw "the two new customer keys don't match";
      await invoke('change_key', {
        req: { conn: conn(), key: keyInput(), newKey: { mode, value } },
      });
      setRadio('keymode', mode);
      const field = $('#key');
      field.value = value;
      setKeyVisible(false); // the new key stays masked
      applyKeyMode();
      $('#newkey').value = '';
      $('#newkey2').value = '';
      log('Customer key changed', 'ok');
      status(
        'ok',
        '<strong>Customer key changed.</strong> The customer key field on the left now holds the new key. Store it somewhere safe.'
      );
    });
  });

  $('#tab-reset').addEventListener('submit', (event) => {
    event.preventDefault();
    run('Factory reset', null, async () => {
      await invoke('factory_reset', { conn: conn() });
      $('#reset-ok').checked = false;
      setRadio('keymode', 'default');
      $('#key').value = '';
      applyKeyMode();
      endPreview(true);
      for (let i = 0; i < 10; ++i) markDone(i, false);
      log('Factory reset sent, waiting for confirmation on the token', 'ok');
      status(
        'info',
        '<strong>Press <kbd>0</kbd> on the token</strong> to confirm the reset. Afterwards the factory customer key applies.'
      );
    });
  });
}

// ---------------------------------------------------------------------------------------------
// QR scanning

const cam = {
  dialog: $('#cam'),
  video: $('#cam-video'),
  stream: null,
  timer: null,
  canvas: document.createElement('canvas'),
  context: null,
  opening: false,
  // The in-flight flag of the latest opening; its identity tells an opening's frames apart.
  frame: null,
};
const CAMERA_FRAME_MS = 300;
const CAMERA_MAX_WIDTH = 800;
// The largest image file that qr_image takes (the native side holds the same number).
const QR_IMAGE_MAX_BYTES = 48 * 1024 * 1024;

function useEntry(e, source) {
  setRadio('seedfmt', 'base32');
  const field = $('#seed');
  field.placeholder = placeholders.base32;
  field.value = e.base32;
  field.classList.remove('invalid');
  $('#w-seed').checked = true;
  $('#qr-pick').hidden = true;
  const summary = applyEntry(e);
  const hint = $('#seed-hint');
  hint.className = 'hint good';
  hint.replaceChildren('From ', isolated(source), ': ', ...summary);
  log(['QR (', isolated(source), '): ', isolated(e.label)], 'ok');
}

// Button texts come from the QR code: they go in as text, never as markup.
function showPicker(result, source) {
  const picker = $('#qr-pick');
  const intro = document.createElement('p');
  intro.textContent = `This code holds ${result.entries.length} accounts. Choose the one for profile ${state.profile}:`;
  const nodes = [intro];
  for (const entry of result.entries) {
    const button = document.createElement('button');
    button.type = 'button';
    const small = document.createElement('small');
    small.textContent = `${entry.algorithm}, ${entry.digits} digits`;
    button.append(isolated(entry.label), small);
    button.addEventListener('click', () => useEntry(entry, source));
    nodes.push(button);
  }
  if (result.skipped.length > 0) {
    const notes = document.createElement('p');
    notes.append('Not usable on the token: ');
    result.skipped.forEach((note, i) => notes.append(...(i > 0 ? ['; '] : []), isolated(note)));
    nodes.push(notes);
  }
  picker.replaceChildren(...nodes);
  picker.hidden = false;
}

function handleScan(result, source) {
  for (const note of result.skipped) log(['Skipped ', isolated(note)], 'err');
  if (result.entries.length === 0) {
    throw `the QR code has no account this token can use (${result.skipped.join('; ')})`;
  }
  withdrawStatus(SCAN_STATUS);
  if (result.entries.length === 1) {
    useEntry(result.entries[0], source);
    return;
  }
  showPicker(result, source);
}

function scanBytes(bytes, source) {
  return run(`Read QR code from ${source}`, null, async () => {
    const result = await invoke('qr_image', bytes);
    handleScan(result, source);
  }, SCAN_STATUS);
}

async function fileBytes(file) {
  return new Uint8Array(await file.arrayBuffer());
}

// A picture larger than qr_image takes is refused from its size: reading it first would cost
// its size several times over in memory before the native side could say no.
function scanFile(file, source) {
  if (file.size <= QR_IMAGE_MAX_BYTES) {
    return fileBytes(file).then((bytes) => scanBytes(bytes, source));
  }
  return run(`Read QR code from ${source}`, null, async () => {
    const mib = (n) => (n / (1024 * 1024)).toFixed(1).replace(/\.0$/, '');
    throw `the picture is too large to scan (${mib(file.size)} MiB; at most ${mib(QR_IMAGE_MAX_BYTES)} MiB)`;
  });
}

function greyFrame(rgba, pixels) {
  const grey = new Uint8Array(pixels);
  for (let j = 0, k = 0; j < pixels; ++j, k += 4) {
    grey[j] = (77 * rgba[k] + 150 * rgba[k + 1] + 29 * rgba[k + 2]) >> 8;
  }
  return grey;
}

function frameSize(videoWidth, videoHeight) {
  const scale = Math.min(1, CAMERA_MAX_WIDTH / videoWidth);
  return [Math.round(videoWidth * scale), Math.round(videoHeight * scale)];
}

function stopTracks(stream) {
  for (const track of stream.getTracks()) track.stop();
}

// The video lets go of the stream before its tracks end, and they end in a later task: a track
// ended under a video that still plays it, or a pause while a frame is being handed over, can
// lock up the web process's media pipeline. Letting go of the stream takes the pipeline down
// in one go.
function stopCamera() {
  if (cam.timer !== null) {
    clearInterval(cam.timer);
    cam.timer = null;
  }
  const stream = cam.stream;
  cam.stream = null;
  if (cam.video.srcObject) cam.video.srcObject = null;
  if (stream) setTimeout(() => stopTracks(stream), 0);
  if (cam.dialog.open) cam.dialog.close();
}

// One frame step of the opening whose in-flight flag is `frame`. An answer that comes after
// the camera was opened again is dropped: that hint and stream belong to the new opening.
async function cameraFrame(frame) {
  const video = cam.video;
  if (frame.inFlight || !video.videoWidth) return;
  frame.inFlight = true;
  try {
    let result;
    try {
      const [w, h] = frameSize(video.videoWidth, video.videoHeight);
      cam.canvas.width = w;
      cam.canvas.height = h;
      cam.context.drawImage(video, 0, 0, w, h);
      const rgba = cam.context.getImageData(0, 0, w, h).data;
      result = await invoke('qr_frame', greyFrame(rgba, w * h), {
        headers: { 'x-width': String(w), 'x-height': String(h) },
      });
    } catch (e) {
      if (cam.frame === frame) $('#cam-hint').textContent = failureText(e);
      return;
    }
    if (result === null || result === undefined || cam.frame !== frame) return;
    stopCamera();
    try {
      handleScan(result, 'camera');
    } catch (e) {
      status('error', `<strong>QR code read.</strong> ${esc(failureText(e))}`, SCAN_STATUS);
    }
  } finally {
    frame.inFlight = false;
  }
}

function cameraFailure(e) {
  // The text goes on with its own full stop: one that ends the reason is dropped.
  const reason = (e && e.message ? e.message : String(e)).replace(/[\s.]+$/, '');
  status(
    'error',
    `<strong>The camera couldn't be opened.</strong> ${esc(reason)}. Check the camera permission for this app, or use Scan screen or Image file.`,
    SCAN_STATUS
  );
}

// One camera at a time: a press while one is opening or open is ignored, so no stream is
// ever left running without the page holding it.
async function openCamera() {
  if (cam.opening || cam.stream) return;
  const media = navigator.mediaDevices;
  if (!media || typeof media.getUserMedia !== 'function') {
    status('error', '<strong>No camera access here.</strong> Use Scan screen or Image file instead.', SCAN_STATUS);
    return;
  }
  cam.opening = true;
  const frame = { inFlight: false };
  cam.frame = frame;
  try {
    let stream;
    try {
      stream = await media.getUserMedia({
        video: { facingMode: 'environment', width: { ideal: 1280 } },
        audio: false,
      });
    } catch (e) {
      cameraFailure(e);
      return;
    }
    cam.stream = stream;
    cam.video.srcObject = stream;
    try {
      await cam.video.play();
    } catch (e) {
      if (cam.stream !== stream) return; // stopped meanwhile: nothing failed
      // Playback failed: let go of the camera before saying so.
      stopCamera();
      cameraFailure(e);
      return;
    }
    if (cam.stream !== stream) return;
    cam.dialog.showModal();
    cam.context = cam.canvas.getContext('2d', { willReadFrequently: true });
    cam.timer = setInterval(() => cameraFrame(frame), CAMERA_FRAME_MS);
  } finally {
    cam.opening = false;
  }
}

function wireQr() {
  $('#qr-screen').addEventListener('click', () =>
    run('Scan screen for a QR code', null, async () => {
      const result = await invoke('qr_screen');
      handleScan(result, 'screen');
    }, SCAN_STATUS)
  );

  const input = $('#qr-input');
  $('#qr-file').addEventListener('click', () => input.click());
  input.addEventListener('change', async () => {
    const file = input.files && input.files[0];
    input.value = '';
    if (file) scanFile(file, file.name);
  });

  $('#blk-seed').addEventListener('paste', async (event) => {
    const items = event.clipboardData ? Array.from(event.clipboardData.items) : [];
    const item = items.find((i) => i.type.startsWith('image/'));
    if (!item) return;
    event.preventDefault();
    const file = item.getAsFile();
    if (file) scanFile(file, 'pasted image');
  });

  const seed = $('#seed');
  seed.addEventListener('dragover', (event) => {
    event.preventDefault();
    seed.classList.add('dragover');
  });
  seed.addEventListener('dragleave', () => seed.classList.remove('dragover'));
  seed.addEventListener('drop', async (event) => {
    seed.classList.remove('dragover');
    const files = event.dataTransfer ? Array.from(event.dataTransfer.files) : [];
    const file = files.find((f) => f.type.startsWith('image/'));
    if (!file) return;
    event.preventDefault();
    scanFile(file, file.name);
  });

  $('#qr-camera').addEventListener('click', openCamera);
  $('#cam-cancel').addEventListener('click', stopCamera);
  cam.dialog.addEventListener('close', stopCamera);
}

// ---------------------------------------------------------------------------------------------
// Start

wireLog();
setInterval(tick, 1000);
idle();
setInterval(pollReaders, POLL_MS);
pollReaders();
wireReaderAndKey();
wireTabs();
buildKeypads();
wireProgram();
wireDevice();
wireQr();
