// The jobs page: every job the farm holds, filtered and sorted here, kept
// up to date by the live updates.
import {el, fmtTime, fmtDuration, progressBar, liveJobs, rowObject, session, header} from '/common.js';

const kShown = 1000;  // rows drawn at most: narrow the filter for the rest
// Rows drawn at once; the rest follow a slice at a time, so that the first
// screen of a farm of many jobs shows without waiting for a thousand rows'
// layout.
const kFirst = 60, kSlice = 250;
let drawing = 0;  // the draw under way: an older one's slices stop
const ended = new Set(['complete', 'failed', 'killed', 'done']);
const rows = new Map();
let me = '';
let sortKey = 'id', sortDown = true, drawn = false, pending = false, received = false;

function glob(text) {
  const re = text.replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp(`^${re}$`);
}

function chosen() {
  const f = document.getElementById('filters');
  const whose = f.elements.whose.value, state = f.elements.state.value;
  const name = f.elements.name.value.trim(), user = f.elements.user.value.trim();
  const nameRe = name ? glob(name) : null;
  const out = [];
  for (const r of rows.values()) {
    if (whose === 'mine' && r.user !== me) continue;
    const over = ended.has(r.status) || r.ended > 0;
    if ((state === 'active' && over) || (state === 'ended' && !over)) continue;
    if (nameRe && !nameRe.test(r.name)) continue;
    if (user && r.user !== user) continue;
    out.push(r);
  }
  const value = (r) => sortKey === 'progress' ? (r.done + r.failed) / Math.max(1, r.done + r.failed + r.running + r.waiting) : r[sortKey];
  out.sort((a, b) => {
    const x = value(a), y = value(b);
    const c = typeof x === 'string' ? x.localeCompare(y) : x - y;
    return (sortDown ? -c : c) || b.id - a.id;
  });
  return out;
}

function rowOf(r) {
  return el('tr', {'data-id': String(r.id), class: `status-${r.status}`},
      el('td', {}, el('a', {href: `/job?id=${r.id}`}, String(r.id))),
      el('td', {class: 'name'}, el('a', {href: `/job?id=${r.id}`}, r.name)),
      el('td', {}, r.user),
      el('td', {class: 'status', title: r.reason}, r.status),
      el('td', {}, progressBar(r.done, r.failed, r.running, r.waiting),
        el('small', {}, `${r.done + r.failed}/${r.done + r.failed + r.running + r.waiting}`)),
      el('td', {}, r.priority < 0 ? '-' : String(r.priority)),
      el('td', {}, fmtTime(r.submitted)),
      el('td', {}, fmtTime(r.started)),
      el('td', {}, fmtTime(r.ended)),
      el('td', {}, fmtDuration(r.used)));
}

function draw() {
  pending = false;
  const list = chosen();
  const shown = list.slice(0, kShown);
  const body = el('tbody');
  for (const r of shown.slice(0, kFirst)) body.append(rowOf(r));
  document.querySelector('#jobs tbody').replaceWith(body);
  const turn = ++drawing;
  const more = (at) => {
    if (turn !== drawing || at >= shown.length) return;
    const part = document.createDocumentFragment();
    for (const r of shown.slice(at, at + kSlice)) part.append(rowOf(r));
    body.append(part);
    setTimeout(() => more(at + kSlice), 0);
  };
  setTimeout(() => more(kFirst), 0);
  document.getElementById('count').textContent =
    list.length > kShown ? `${kShown} of ${list.length} jobs shown: narrow the filter`
    : `${list.length} job${list.length === 1 ? '' : 's'}`;
  // The first draw of the farm's jobs (not the empty table before them):
  // when the page is ready, for the figures of bench/web_figures.py.
  if (!drawn && received) {
    drawn = true;
    document.body.dataset.drawn = String(performance.now());
  }
}

function later() {
  if (!pending) {
    pending = true;
    requestAnimationFrame(draw);
  }
}

function update(u) {
  received = true;
  if (u.full) rows.clear();
  for (const r of u.rows) rows.set(r[0], rowObject(r));
  for (const id of u.gone || []) rows.delete(id);
  document.body.dataset.version = String(u.version);
}

const live = header('jobs');
for (const th of document.querySelectorAll('#jobs th')) {
  th.addEventListener('click', () => {
    const key = th.dataset.key;
    sortDown = key === sortKey ? !sortDown : key !== 'name' && key !== 'user' && key !== 'status';
    sortKey = key;
    for (const h of document.querySelectorAll('#jobs th')) h.className = h === th ? (sortDown ? 'down' : 'up') : '';
    later();
  });
}
document.getElementById('filters').addEventListener('input', later);
document.getElementById('filters').addEventListener('submit', (e) => e.preventDefault());
// The jobs are asked for at once, beside who is looking: "mine" waits for
// the latter alone.
const whoAsks = session().then((s) => { me = s.user; })
  .catch((e) => { document.getElementById('count').textContent = e.message; });
liveJobs((u) => { update(u); whoAsks.then(later); }, live);
