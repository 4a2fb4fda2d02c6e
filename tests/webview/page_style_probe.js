// Runs inside the page: measures computed looks and boxes and hands them back as one JSON text.
// Every state it sets for a measurement is undone in the same turn of the event loop, so the page
// script never sees it. Called with one argument, the part to measure.
const part = arguments[0];
const cs = (el, pseudo) => getComputedStyle(el, pseudo || null);
const $ = (s, d = document) => d.querySelector(s);
const box = (el) => {
  const b = el.getBoundingClientRect();
  return { x: b.x, y: b.y, w: b.width, h: b.height };
};
const loadImage = (src) =>
  new Promise((ok, bad) => {
    const i = new Image();
    i.onload = () => ok(i);
    i.onerror = () => bad(new Error(`image ${src} did not load`));
    i.src = src;
  });
const PALETTE = ['--paper', '--surface', '--ink', '--muted', '--line', '--field', '--accent', '--accent-ink',
  '--accent-soft', '--danger', '--ok', '--shell', '--shell-edge', '--lcd', '--lcd-ink', '--lcd-ghost', '--focus',
  '--bubbles-opacity'];

// Colours, fonts and the background art.
async function look() {
  const out = {};
  const root = cs(document.documentElement);
  out.colorScheme = root.colorScheme;
  out.palette = {};
  for (const p of PALETTE) out.palette[p] = root.getPropertyValue(p).trim();
  out.used = {
    'body background': [cs(document.body).backgroundColor, '--paper'],
    'body text': [cs(document.body).color, '--ink'],
    'top bar': [cs($('.topbar')).backgroundColor, '--surface'],
    'log': [cs($('.log')).backgroundColor, '--surface'],
    'primary button': [cs($('#write')).backgroundColor, '--accent'],
    'primary text': [cs($('#write')).color, '--accent-ink'],
    'keypad key': [cs($('#keypad button:not([aria-pressed="true"])')).backgroundColor, '--shell'],
    'pressed key': [cs($('#keypad button[aria-pressed="true"]')).backgroundColor, '--accent'],
    'lcd': [cs($('#lcd')).backgroundColor, '--lcd'],
    'lcd ink': [cs($('#lcd-code')).color, '--lcd-ink'],
    'field': [cs($('#seed')).backgroundColor, '--field'],
  };
  const art = cs(document.body, '::before');
  out.bubbles = {
    opacity: art.opacity, image: art.backgroundImage, position: art.position, pointer: art.pointerEvents,
    width: art.width, height: art.height, right: art.right, bottom: art.bottom, repeat: art.backgroundRepeat,
    zIndex: art.zIndex,
  };
  out.body = { family: cs(document.body).fontFamily, size: cs(document.body).fontSize, weight: cs(document.body).fontWeight };
  out.fonts = {};
  for (const f of ['400 15px Barlow', '500 15px Barlow', '600 15px Barlow', '26px DSEG7', '8px DSEG14']) {
    out.fonts[f] = (await document.fonts.load(f)).map((face) => face.status);
  }
  out.families = {
    tab: [cs($('.tabs [role="tab"]')).fontFamily, cs($('.tabs [role="tab"]')).fontWeight],
    legend: cs($('#blk-seed legend .toggle')).fontWeight,
    code: cs($('.lcd-main')).fontFamily,
    top: cs($('.lcd-top')).fontFamily,
    log: cs($('#log')).fontFamily,
    seed: cs($('#seed')).fontFamily,
  };
  const bubbles = await loadImage('hero-bubbles-white.png');
  out.bubblesSize = [bubbles.naturalWidth, bubbles.naturalHeight];
  return out;
}

// Region boxes, the picture box and the overlay in picture pixels, and samples of the picture.
async function layout() {
  const out = { vw: innerWidth, vh: innerHeight };
  const side = $('.side');
  out.boxes = {
    topbar: box($('.topbar')), layout: box($('.layout')), side: box(side), work: box($('.work')),
    log: box($('.log')), art: box($('.device-art')),
  };
  out.side = { clientLeft: side.clientLeft, clientWidth: side.clientWidth, overflowY: cs(side).overflowY,
    scrollHeight: side.scrollHeight, clientHeight: side.clientHeight };
  out.overflow = { layout: cs($('.layout')).overflow, work: cs($('.work')).overflowY };
  const img = $('.device-art img');
  out.imgBox = box(img);
  out.imgSelect = cs(img).webkitUserSelect || cs(img).userSelect;
  out.imgDraggable = img.draggable;
  const ib = img.getBoundingClientRect();
  const scale = img.naturalWidth / ib.width;
  const rel = (el) => {
    const b = el.getBoundingClientRect();
    return [(b.left - ib.left) * scale, (b.top - ib.top) * scale, b.width * scale, b.height * scale];
  };
  out.keys = [...$('#device-keys').children].map(rel);
  out.power = rel($('#power'));
  const lcd = $('#lcd');
  const wasHidden = lcd.hidden;
  lcd.hidden = true;
  out.lcdHidden = cs(lcd).display;
  lcd.hidden = false;
  out.lcd = rel(lcd);
  out.lcdShown = cs(lcd).display;
  // Live text over its ghost in one cell: the same right edge and the same vertical centre.
  const saved = [$('#lcd-code').textContent, $('#lcd-ghost').textContent];
  $('#lcd-code').textContent = '12:34:56';
  $('#lcd-ghost').textContent = '88:88:88';
  out.lcdCells = [box($('#lcd-code')), box($('#lcd-ghost'))];
  [$('#lcd-code').textContent, $('#lcd-ghost').textContent] = saved;
  lcd.hidden = wasHidden;

  // With the log open the side column is taller than its room at the smallest window: it scrolls
  // on its own while the top bar and the log stay put.
  const log = $('#log-wrap');
  const wasOpen = log.open;
  const top = side.scrollTop;
  log.open = true;
  side.scrollTop = 40;
  out.sideScroll = { scrolled: side.scrollTop, topbar: box($('.topbar')).y, width: box(side).w,
    logBottom: box(log).y + box(log).h };
  side.scrollTop = top;
  log.open = wasOpen;

  // The picture itself: samples just inside and just outside each rectangle the page lays over it.
  const pic = await loadImage('pavon7.png');
  out.picSize = [pic.naturalWidth, pic.naturalHeight];
  const canvas = document.createElement('canvas');
  canvas.width = pic.naturalWidth;
  canvas.height = pic.naturalHeight;
  const ctx = canvas.getContext('2d');
  ctx.drawImage(pic, 0, 0);
  const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
  const at = (x, y) => {
    const i = (Math.round(y) * canvas.width + Math.round(x)) * 4;
    return [data[i], data[i + 1], data[i + 2], data[i + 3]];
  };
  out.cornerAlpha = at(0, 0)[3];
  out.samples = {};
  const sample = (name, [x, y, w, h]) => {
    out.samples[name] = {
      inside: [[x + 6, y + h / 2], [x + w - 6, y + h / 2], [x + w / 2, y + 6], [x + w / 2, y + h - 8]].map(([a, b]) => at(a, b)),
      outside: [[x - 3, y + h / 2], [x + w + 3, y + h / 2], [x + w / 2, y - 4]].map(([a, b]) => at(a, b)),
    };
  };
  out.keys.forEach((k, i) => sample(`key ${i}`, k));
  sample('power', out.power);
  sample('lcd', out.lcd);
  out.keypadTops = [...$$('#keypad button')].map((b) => Math.round(b.getBoundingClientRect().top));
  return out;
}
function $$(s, d = document) {
  return d.querySelectorAll(s);
}

// The looks of the state hooks.
function hooks() {
  const out = {};
  const seed = $('#seed');
  seed.classList.add('invalid');
  out['seed invalid border'] = [cs(seed).borderTopColor, '--danger'];
  seed.classList.remove('invalid');
  seed.classList.add('dragover');
  out['seed dragover border'] = [cs(seed).borderTopColor, '--accent'];
  out['seed dragover fill'] = [cs(seed).backgroundColor, '--accent-soft'];
  seed.classList.remove('dragover');
  const title = $('#title');
  title.classList.add('invalid');
  out['title invalid border'] = [cs(title).borderTopColor, '--danger'];
  title.classList.remove('invalid');

  const hint = $('#seed-hint');
  const hintClass = hint.className;
  for (const [c, want] of [['hint', '--muted'], ['hint good', '--ok'], ['hint bad', '--danger']]) {
    hint.className = c;
    out[`seed ${c}`] = [cs(hint).color, want];
  }
  hint.className = hintClass;

  for (const [kind, want] of [['none', '--muted'], ['card', '--ok'], ['error', '--danger']]) {
    const pill = $('#reader-state');
    const was = pill.dataset.state;
    pill.dataset.state = kind;
    out[`pill ${kind}`] = [cs(pill).color, want];
    out[`pill ${kind} dot`] = cs(pill, '::before').opacity;
    pill.dataset.state = was;
  }

  const status = $('#status');
  const saved = { hidden: status.hidden, kind: status.getAttribute('data-kind') };
  status.hidden = false;
  for (const [kind, want] of [[null, '--muted'], ['ok', '--ok'], ['error', '--danger'], ['info', '--accent']]) {
    if (kind) status.dataset.kind = kind;
    else status.removeAttribute('data-kind');
    out[`status ${kind || 'plain'}`] = [cs(status).borderLeftColor, want];
  }
  out['status border width'] = cs(status).borderLeftWidth;
  if (saved.kind === null) status.removeAttribute('data-kind');
  else status.dataset.kind = saved.kind;
  status.hidden = saved.hidden;
  out['status hidden display'] = cs(status).display;

  const log = $('#log');
  for (const [kind, want] of [['apdu', '--muted'], ['err', '--danger'], ['ok', '--ok']]) {
    const li = document.createElement('li');
    li.className = kind;
    log.append(li);
    out[`log ${kind}`] = [cs(li).color, want];
    li.remove();
  }

  const tabs = [...$$('.tabs [role="tab"]')];
  const selected = tabs.map((t) => t.getAttribute('aria-selected'));
  for (const t of tabs) {
    t.setAttribute('aria-selected', 'true');
    out[`tab ${t.dataset.tab} selected`] = [cs(t, '::after').backgroundColor, t.dataset.tab === 'reset' ? '--danger' : '--accent'];
    out[`tab ${t.dataset.tab} selected text`] = [cs(t).color, '--ink'];
    out[`tab ${t.dataset.tab} underline`] = [cs(t, '::after').height, Math.round(t.getBoundingClientRect().bottom - $('.tabs').getBoundingClientRect().bottom)];
    t.setAttribute('aria-selected', 'false');
    out[`tab ${t.dataset.tab} plain text`] = [cs(t).color, '--muted'];
  }
  tabs.forEach((t, i) => t.setAttribute('aria-selected', selected[i]));

  const blk = $('#blk-settings');
  const wasOff = blk.classList.contains('off');
  blk.classList.add('off');
  out.off = {
    body: cs($('.body', blk)).opacity, pointer: cs($('.body', blk)).pointerEvents,
    legend: cs($('legend', blk)).opacity, legendPointer: cs($('legend', blk)).pointerEvents,
  };
  blk.classList.toggle('off', wasOff);

  const th = $('#title-hint');
  const thClass = th.className;
  th.className = 'hint';
  out.titleHint = { plain: cs(th).display };
  th.className = 'hint bad';
  out.titleHint.bad = cs(th).display;
  out['title hint bad'] = [cs(th).color, '--danger'];
  th.className = thClass;

  const keys = [...$$('#keypad button')];
  const devKeys = [...$('#device-keys').children];
  const k = keys[4];
  const d = devKeys[4];
  const pressed = [k.getAttribute('aria-pressed'), d.getAttribute('aria-pressed')];
  const done = [k.classList.contains('done'), d.classList.contains('done')];
  k.setAttribute('aria-pressed', 'false');
  k.classList.add('done');
  out['keypad done dot'] = [cs(k, '::after').backgroundColor, '--ok'];
  out.keypadDot = [cs(k, '::after').width, cs(k, '::after').top, cs(k, '::after').right, cs(k, '::after').borderRadius];
  k.setAttribute('aria-pressed', 'true');
  out['keypad pressed fill'] = [cs(k).backgroundColor, '--accent'];
  out['keypad pressed text'] = [cs(k).color, '--accent-ink'];
  out['keypad pressed dot'] = [cs(k, '::after').backgroundColor, '--accent-ink'];
  out.keypadSize = [k.getBoundingClientRect().width, k.getBoundingClientRect().height];
  d.setAttribute('aria-pressed', 'true');
  d.classList.add('done');
  out.devPressed = cs(d).boxShadow;
  out.devDot = [cs(d, '::after').backgroundColor, cs(d, '::after').width, cs(d, '::after').top, cs(d, '::after').right];
  d.setAttribute('aria-pressed', 'false');
  out.devPlain = [cs(d).boxShadow, cs(d).backgroundColor, cs(d).borderTopWidth, cs(d).cursor];
  k.setAttribute('aria-pressed', pressed[0]);
  d.setAttribute('aria-pressed', pressed[1]);
  k.classList.toggle('done', done[0]);
  d.classList.toggle('done', done[1]);

  const main = $('.lcd-main');
  const seg = main.style.getPropertyValue('--seg-size');
  main.style.removeProperty('--seg-size');
  out.segDefault = cs($('#lcd-code')).fontSize;
  main.style.setProperty('--seg-size', '17px');
  out.segSet = [cs($('#lcd-code')).fontSize, cs($('#lcd-ghost')).fontSize];
  if (seg) main.style.setProperty('--seg-size', seg);
  else main.style.removeProperty('--seg-size');
  out['lcd ghost'] = [cs($('#lcd-ghost')).color, '--lcd-ghost'];

  out.disabled = {};
  for (const [name, sel] of [['btn', '#sync-time'], ['iconBtn', '#key-eye'], ['input', '#key']]) {
    const el = $(sel);
    const was = el.disabled;
    el.disabled = true;
    out.disabled[name] = [cs(el).opacity, cs(el).cursor];
    el.disabled = was;
  }
  return out;
}

// Animations and transitions, with the waiting, busy and flash states switched on for a moment.
function motion() {
  const out = {};
  const anim = (el, pseudo) => {
    const s = cs(el, pseudo);
    return { name: s.animationName, duration: s.animationDuration, count: s.animationIterationCount, timing: s.animationTimingFunction };
  };
  const fig = $('.device');
  const waiting = fig.getAttribute('data-waiting');
  fig.dataset.waiting = 'true';
  out.pulse = anim($('#power'));
  const running = $('#power').getAnimations().find((a) => a.animationName === 'power-pulse');
  out.pulseMiddle = running ? running.effect.getKeyframes().filter((f) => f.offset === 0.5).map((f) => f.boxShadow) : null;
  fig.dataset.waiting = 'false';
  out.pulseStill = anim($('#power')).name;
  if (waiting === null) fig.removeAttribute('data-waiting');
  else fig.dataset.waiting = waiting;

  const busy = $('#busy-program');
  const busyHidden = busy.hidden;
  busy.hidden = false;
  out.spinner = anim(busy, '::before');
  busy.hidden = busyHidden;

  const lcd = $('#lcd');
  const lcdHidden = lcd.hidden;
  const flashing = lcd.classList.contains('flash');
  lcd.hidden = false;
  lcd.classList.add('flash');
  out.flash = anim(lcd);
  lcd.classList.toggle('flash', flashing);
  lcd.hidden = lcdHidden;

  const sw = $('#w-seed');
  out.switchTrack = [cs(sw).transitionDuration, cs(sw).transitionProperty];
  out.switchKnob = [cs(sw, '::before').transitionDuration, cs(sw, '::before').transitionProperty];
  out.bar = [cs($('#lcd-bar')).transitionDuration, cs($('#lcd-bar')).transitionProperty, cs($('#lcd-bar')).transitionTimingFunction];
  out.reduced = matchMedia('(prefers-reduced-motion: reduce)').matches;
  out.dark = matchMedia('(prefers-color-scheme: dark)').matches;
  return out;
}

// The page in a frame of the given width, to see the breakpoints below the window's minimum size.
async function frame(width) {
  const f = document.createElement('iframe');
  f.width = String(width);
  f.height = '700';
  f.src = 'index.html';
  const loaded = new Promise((ok) => f.addEventListener('load', ok, { once: true }));
  document.body.append(f);
  await loaded;
  try {
    const d = f.contentDocument;
    const w = f.contentWindow;
    const keypad = d.querySelector('#keypad');
    // The page script does not run in a frame without the bridge; lay out ten keys like it.
    while (keypad.children.length < 10) {
      const b = d.createElement('button');
      b.type = 'button';
      b.textContent = String(keypad.children.length);
      keypad.append(b);
    }
    const panel = d.querySelector('#tab-device');
    panel.hidden = false;
    const rects = (sel) => [...d.querySelectorAll(sel)].map((e) => {
      const b = e.getBoundingClientRect();
      return [Math.round(b.left), Math.round(b.top), Math.round(b.width)];
    });
    return { vw: w.innerWidth, keys: rects('#keypad button'), cols: rects('.dev-col') };
  } finally {
    f.remove();
  }
}

// The page script builds both keypads at load; without it (a page-only change) lay them out alike.
function keys() {
  const built = $('#device-keys').children.length === 10;
  for (const sel of ['#keypad', '#device-keys']) {
    const pad = $(sel);
    while (pad.children.length < 10) {
      const b = document.createElement('button');
      const i = pad.children.length;
      b.type = 'button';
      b.setAttribute('aria-pressed', i === 1 ? 'true' : 'false');
      if (sel === '#keypad') b.textContent = String(i);
      pad.append(b);
    }
  }
  return built;
}

const parts = { keys, look, layout, hooks, motion, frame880: () => frame(880), frame850: () => frame(850) };
return (async () => JSON.stringify(await parts[part]()))();
