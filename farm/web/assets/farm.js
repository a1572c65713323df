// The farm's page: slots, the backend, why jobs wait there, and items
// started and ended per minute with the queue's depth over the last hour.
import {el, userText, getJson, header, stateChip, reasonView} from '/common.js';

function chart(minutes) {
  const canvas = document.getElementById('chart');
  const g = canvas.getContext('2d');
  const w = canvas.width, h = canvas.height, pad = 34;
  const css = getComputedStyle(document.documentElement);
  const colour = (name) => css.getPropertyValue(name).trim();
  g.clearRect(0, 0, w, h);
  const now = Math.floor(Date.now() / 60000) * 60;
  const slot = (w - 2 * pad) / 60;
  const by = new Map(minutes.map((m) => [m[0], m]));
  let top = 1, deepest = 1;
  for (const m of minutes) { top = Math.max(top, m[1], m[2]); deepest = Math.max(deepest, m[3]); }
  g.strokeStyle = colour('--rule');
  g.beginPath(); g.moveTo(pad, h - pad); g.lineTo(w - pad, h - pad); g.stroke();
  g.fillStyle = colour('--ink');
  g.font = '12px system-ui, sans-serif';
  // Items per minute on the left, the queue's depth on the right.
  g.fillText(String(top), 2, pad - 4);
  g.fillText('0', 2, h - pad);
  g.fillStyle = colour('--queue');
  g.textAlign = 'right';
  g.fillText(String(deepest), w - 2, pad - 4);
  g.fillText('0', w - 2, h - pad);
  g.textAlign = 'left';
  g.fillStyle = colour('--ink');
  g.fillText('-60 min', pad, h - 10);
  g.fillText('now', w - pad - 24, h - 10);
  let line = [];
  for (let i = 0; i < 60; ++i) {
    const m = by.get(now - (59 - i) * 60);
    const x = pad + i * slot;
    if (!m) continue;
    const sh = ((h - 2 * pad) * m[1]) / top, eh = ((h - 2 * pad) * m[2]) / top;
    g.fillStyle = colour('--running'); g.fillRect(x, h - pad - sh, slot / 2 - 1, sh);
    g.fillStyle = colour('--done'); g.fillRect(x + slot / 2, h - pad - eh, slot / 2 - 1, eh);
    if (m[3] >= 0) line.push([x + slot / 2, h - pad - ((h - 2 * pad) * m[3]) / deepest]);
  }
  g.strokeStyle = colour('--queue'); g.lineWidth = 2;
  g.beginPath();
  line.forEach(([x, y], i) => (i ? g.lineTo(x, y) : g.moveTo(x, y)));
  g.stroke();
  g.lineWidth = 1;
}

async function load() {
  try {
    const f = await getJson('/api/farm');
    const dl = el('dl', {id: 'facts'});
    const add = (t, v) => dl.append(el('dt', {text: t}), el('dd', {}, v));
    add('Backend', f.backend);
    add('Slots', `${f.busy} in use, ${Math.max(0, f.slots - f.busy)} free (${f.slots})`);
    add('Items waiting', String(f.waiting));
    document.getElementById('facts').replaceWith(dl);
    const body = el('tbody');
    if (!f.reasons.length) body.append(el('tr', {}, el('td', {colspan: '4'}, 'no job waits for a stated reason')));
    for (const [id, name, reason, state] of f.reasons)
      body.append(el('tr', {}, el('td', {}, el('a', {href: `/job?id=${id}`}, `job ${id}`)), el('td', {}, userText(name)),
        el('td', {}, stateChip(state)), el('td', {}, reasonView(reason))));
    document.querySelector('#reasons tbody').replaceWith(body);
    chart(f.minutes);
    document.body.dataset.loaded = 'true';
    live(true);
  } catch (e) {
    document.getElementById('facts').textContent = e.message;
    live(false);
  }
}

// Looked at every 5 s: the chart counts by the minute.
const live = header('farm');
load();
setInterval(load, 5000);
