// The jobs page: every job the farm holds, filtered and sorted here, kept
// up to date by the live updates.
import {el, fmtTime, fmtDuration, progressBar, liveJobs, rowObject, session, header} from '/common.js';

const kShown = 1000;  // rows drawn at most: narrow the filter for the rest
const ended = new Set(['complete', 'failed', 'killed', 'done']);
const rows = new Map();
let me = '';
let sortKey = 'id', sortDown = true, drawn = false, pending = false;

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

function draw() {
  pending = false;
  const list = chosen();
  const body = el('tbody');
  for (const r of list.slice(0, kShown)) {
    const tr = el('tr', {'data-id': String(r.id), class: `status-${r.status}`},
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
    body.append(tr);
  }
  document.querySelector('#jobs tbody').replaceWith(body);
  document.getElementById('count').textContent =
    list.length > kShown ? `${kShown} of ${list.length} jobs shown: narrow the filter` : `${list.length} jobs`;
  if (!drawn) {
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
  if (u.full) rows.clear();
  for (const r of u.rows) rows.set(r[0], rowObject(r));
  for (const id of u.gone || []) rows.delete(id);
  document.body.dataset.version = String(u.version);
  later();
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
session().then((s) => { me = s.user; later(); liveJobs(update, live); })
  .catch((e) => { document.getElementById('count').textContent = e.message; });
