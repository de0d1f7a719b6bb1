// The web throttle: one WebSocket to zt-withrottle carrying small JSON messages.
// What the page shows of a locomotive is only what the bridge reports; a button
// or the slider sends a request and the page follows the bridge's answer.
'use strict';

const $ = (id) => document.getElementById(id);
let texts = {};
const t = (k) => texts[k] || '';

let socket = null;
let connected = false;
let everConnected = false; // until then the page says it is connecting, not that it lost the bridge
let power = 2;
let roster = [];
const locos = new Map(); // address -> {name, value, forward, steps, functions[], labels[], acquired}
let current = 0; // the shown locomotive, 0 for the picker
let dragging = false;
// The slider follows the bridge again once the hand has left it for this long; until
// then the number above it shows the bridge's value and the slider the hand's.
const kSliderHoldMs = 1000;
let lastInput = 0;

function send(message) {
  if (socket && socket.readyState === WebSocket.OPEN)
    socket.send(JSON.stringify(message));
}

function nameOf(address) {
  const entry = roster.find((r) => r.address === address);
  return entry ? entry.name : '';
}

function showMessage(text) {
  const m = $('message');
  m.textContent = text;
  m.hidden = !text;
}

function renderConnection() {
  const c = $('connection');
  c.textContent = connected ? t(37) : everConnected ? t(22) : t(21);
  c.className = connected ? 'up' : 'down';
  const p = $('power');
  p.className = power === 1 ? 'on' : power === 0 ? 'off' : 'unknown';
  p.textContent = power === 1 ? t(30) : power === 0 ? t(31) : t(32);
}

function renderTabs() {
  const nav = $('tabs');
  nav.querySelectorAll('.loco-tab').forEach((b) => b.remove());
  for (const [address, loco] of locos) {
    const b = document.createElement('button');
    b.className = 'tab loco-tab' + (address === current ? ' current' : '');
    b.id = 'tab' + address;
    b.textContent = loco.name ? `${loco.name} (${address})` : String(address);
    b.onclick = () => { current = address; lastInput = 0; render(); };
    nav.insertBefore(b, $('add'));
  }
  $('add').className = 'tab' + (current === 0 ? ' current' : '');
}

function renderRoster() {
  const s = $('roster');
  s.innerHTML = '';
  const none = document.createElement('option');
  none.value = '';
  none.textContent = t(24);
  s.appendChild(none);
  for (const r of roster) {
    const o = document.createElement('option');
    o.value = r.address;
    o.textContent = `${r.name} (${r.address})`;
    s.appendChild(o);
  }
}

function renderLoco() {
  const loco = locos.get(current);
  $('picker').hidden = !!loco;
  $('loco').hidden = !loco;
  if (!loco)
    return;
  $('name').textContent = loco.name ? `${loco.name} (${current})` : String(current);
  $('steps').textContent = loco.steps ? t(33).replace('%1', loco.steps) : '';
  $('speedvalue').textContent = loco.acquired ? String(loco.value) : '…';
  if (!dragging && Date.now() - lastInput >= kSliderHoldMs)
    $('speed').value = loco.value;
  $('forward').classList.toggle('on', loco.forward);
  $('reverse').classList.toggle('on', !loco.forward);
  for (let f = 0; f <= 28; ++f) {
    const b = $('f' + f);
    const label = loco.labels[f];
    b.textContent = label ? `F${f} ${label}` : `F${f}`;
    b.classList.toggle('on', !!loco.functions[f]);
  }
}

function render() {
  renderConnection();
  renderTabs();
  renderLoco();
}

function applyTexts() {
  document.querySelectorAll('[data-t]').forEach((e) => { e.textContent = t(e.dataset.t); });
  $('address').placeholder = t(24);
  renderRoster();
  render();
}

function newLoco(address) {
  return { name: nameOf(address), value: 0, forward: true, steps: 0,
           functions: new Array(29).fill(false), labels: [], acquired: false };
}

function take(address) {
  if (!(address >= 1 && address <= 9999))
    return;
  if (!locos.has(address))
    locos.set(address, newLoco(address));
  current = address;
  lastInput = 0;
  send({ type: 'acquire', address });
  render();
}

function drop(address) {
  locos.delete(address);
  if (current === address)
    current = locos.size ? locos.keys().next().value : 0;
  render();
}

function onMessage(m) {
  const loco = locos.get(m.address);
  switch (m.type) {
  case 'roster':
    roster = m.locos;
    for (const [address, l] of locos)
      l.name = nameOf(address);
    renderRoster();
    break;
  case 'power':
    power = m.state;
    break;
  case 'message':
    showMessage(m.text);
    break;
  case 'acquired':
    if (loco)
      loco.acquired = true;
    break;
  case 'released':
    if (loco)
      drop(m.address);
    break;
  case 'steal':
    if (loco) {
      $('stealtext').textContent = t(34).replace('%1', m.address);
      $('steal').dataset.address = m.address;
      $('steal').hidden = false;
    }
    break;
  case 'labels':
    if (loco)
      loco.labels = m.labels;
    break;
  case 'speed':
    if (loco)
      loco.value = m.value;
    break;
  case 'direction':
    if (loco)
      loco.forward = m.forward;
    break;
  case 'function':
    if (loco)
      loco.functions[m.function] = m.on;
    break;
  case 'steps':
    if (loco)
      loco.steps = m.steps;
    break;
  }
  render();
}

function connect() {
  socket = new WebSocket(`ws://${location.host}/socket`);
  socket.onopen = () => {
    connected = true;
    everConnected = true;
    showMessage('');
    // The bridge let this page's locomotives go with the old connection (and
    // stopped them): they are taken again.
    for (const [address, loco] of locos) {
      loco.acquired = false;
      send({ type: 'acquire', address });
    }
    render();
  };
  socket.onmessage = (e) => {
    try { onMessage(JSON.parse(e.data)); } catch (err) { /* not one of the bridge's messages */ }
  };
  socket.onclose = () => {
    connected = false;
    power = 2;
    render();
    setTimeout(connect, 1000);
  };
}

function buildFunctions() {
  const box = $('functions');
  for (let f = 0; f <= 28; ++f) {
    const b = document.createElement('button');
    b.id = 'f' + f;
    b.textContent = `F${f}`;
    let held = false;
    const press = (e) => {
      e.preventDefault();
      if (held || !current)
        return;
      held = true;
      send({ type: 'function', address: current, function: f, pressed: true });
    };
    const release = () => {
      if (!held)
        return;
      held = false;
      send({ type: 'function', address: current, function: f, pressed: false });
    };
    b.addEventListener('pointerdown', press);
    b.addEventListener('pointerup', release);
    b.addEventListener('pointercancel', release);
    b.addEventListener('pointerleave', release);
    b.addEventListener('contextmenu', (e) => e.preventDefault());
    box.appendChild(b);
  }
}

function setUp() {
  buildFunctions();
  const speed = $('speed');
  speed.addEventListener('pointerdown', () => { dragging = true; });
  const done = () => { dragging = false; render(); };
  speed.addEventListener('pointerup', done);
  speed.addEventListener('pointercancel', done);
  speed.addEventListener('change', done);
  speed.addEventListener('input', () => {
    lastInput = Date.now();
    setTimeout(render, kSliderHoldMs);
    if (current)
      send({ type: 'speed', address: current, value: Number(speed.value) });
  });
  $('forward').onclick = () => send({ type: 'direction', address: current, forward: true });
  $('reverse').onclick = () => send({ type: 'direction', address: current, forward: false });
  $('stop').onclick = () => send({ type: 'stop', address: current });
  $('power').onclick = () => send({ type: 'power', on: power !== 1 });
  $('release').onclick = () => {
    const address = current;
    send({ type: 'release', address });
    drop(address);
  };
  $('take').onclick = () => take(Number($('address').value));
  $('roster').onchange = () => take(Number($('roster').value));
  $('add').onclick = () => { current = 0; $('roster').value = ''; render(); };
  $('stealyes').onclick = () => {
    $('steal').hidden = true;
    send({ type: 'steal', address: Number($('steal').dataset.address) });
  };
  $('stealno').onclick = () => {
    $('steal').hidden = true;
    drop(Number($('steal').dataset.address));
  };
}

setUp();
const language = (navigator.languages && navigator.languages[0]) || navigator.language || 'en';
fetch(`texts/${encodeURIComponent(language)}.json`)
  .then((r) => r.json())
  .then((j) => { texts = j; document.documentElement.lang = language; applyTexts(); })
  .catch(() => applyTexts());
connect();
