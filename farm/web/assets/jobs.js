// The jobs page: the farm filters, sorts and cuts the jobs to this page's
// window and sends what changes in it; each row is patched in place.  The
// view (filters, order, page) is the page's address.
import {el, userText, act, confirmAction, showAnswers, fmtTime, fmtDuration, progressBar, stateChip, kStateWords,
  rowObject, usedNow, header} from '/common.js';

const kPage = 100;
const kDefaults = {whose: 'mine', q: '', user: '', state: '', sort: 'triage', dir: 'desc', from: '0'};
const view = {...kDefaults};
for (const [k, v] of new URLSearchParams(location.search)) if (k in view) view[k] = v;

const rows = new Map();  // id: {o: the row, key: its text as sent}
const trs = new Map();   // id: its <tr>
const selected = new Set();
let order = [], total = 0, counts = {}, skew = 0, from = 0;
let source = null, pending = false, drawn = false, version = '', lastDraw = -1e9;
const kDrawSpacing = 200;  // ms
let current = null;  // the row that takes the focus when the table does

const tbody = document.querySelector('#jobs tbody');
const live = header('jobs');

function query() {
  const p = new URLSearchParams();
  for (const [k, v] of Object.entries(view)) if (v !== kDefaults[k]) p.set(k, v);
  return p;
}

// The view changed: the address says it, and the farm is asked for it.
function follow() {
  const q = query();
  history.replaceState(null, '', q.toString() ? `?${q}` : location.pathname);
  if (source) source.close();
  rows.clear();
  order = [];
  q.set('count', String(kPage));
  source = new EventSource(`/api/events?${q}`);
  source.addEventListener('jobs', (e) => take(JSON.parse(e.data)));
  source.addEventListener('open', () => live(true));
  source.addEventListener('error', () => live(false));
}

function take(u) {
  if (u.now) skew = Date.now() / 1000 - u.now;
  for (const r of u.rows || []) rows.set(r[0], {o: rowObject(r), key: JSON.stringify(r)});
  if (u.order) {
    order = u.order;
    from = u.from;
    const keep = new Set(order);
    for (const id of rows.keys()) if (!keep.has(id)) rows.delete(id);
  }
  if (u.total !== undefined) total = u.total;
  if (u.counts) counts = u.counts;
  version = String(u.version);
  if (!pending) {
    // At most one draw per kDrawSpacing: a farm changing all the time
    // costs the tab a few draws a second, however often it sends.
    pending = true;
    const wait = lastDraw + kDrawSpacing - performance.now();
    if (wait > 0) setTimeout(() => requestAnimationFrame(draw), wait);
    else requestAnimationFrame(draw);
  }
}

// A cell's content, made again only when what it shows changed.
function cell(td, key, make) {
  if (td.zkey === key) return;
  td.zkey = key;
  td.replaceChildren(...[].concat(make()).filter((c) => c !== null && c !== undefined));
}

function makeRow(id) {
  const tr = el('tr', {'data-id': String(id), tabindex: '-1'});
  const pick = el('input', {type: 'checkbox', 'aria-label': `select job ${id}`, tabindex: '-1'});
  pick.addEventListener('change', () => {
    if (pick.checked) selected.add(id); else selected.delete(id);
    bulkState();
  });
  tr.append(el('td', {class: 'pick'}, pick));
  for (const cls of ['id', 'name', 'user', 'status', 'progress', 'priority', 'submitted', 'started', 'ended', 'used'])
    tr.append(el('td', {class: cls}));
  tr.addEventListener('focus', () => { setCurrent(tr); });
  return tr;
}

function fill(tr, o) {
  const td = tr.children;
  td[0].firstChild.checked = selected.has(o.id);
  cell(td[1], o.id, () => el('a', {href: `/job?id=${o.id}`, tabindex: '-1'}, String(o.id)));
  cell(td[2], o.name, () => el('a', {href: `/job?id=${o.id}`, tabindex: '-1'}, userText(o.name)));
  cell(td[3], o.user, () => userText(o.user));
  cell(td[4], `${o.state}\n${o.reason}`, () => stateChip(o.state, o.reason));
  const all = o.done + o.failed + o.running + o.waiting;
  cell(td[5], `${o.done}/${o.failed}/${o.running}/${o.waiting}/${o.retrying}`, () => [
    progressBar(o.done, o.failed, o.running, o.waiting),
    el('small', {}, `${o.done + o.failed}/${all}`),
    o.retrying ? el('small', {class: 'retry'}, ` ${o.retrying} to retry`) : null]);
  cell(td[6], o.priority, () => (o.priority < 0 ? '-' : String(o.priority)));
  cell(td[7], o.submitted, () => fmtTime(o.submitted));
  cell(td[8], o.started, () => fmtTime(o.started));
  cell(td[9], o.ended, () => fmtTime(o.ended));
  const used = fmtDuration(usedNow(o, skew));
  cell(td[10], used, () => used);
}

function setCurrent(tr) {
  if (current === tr) return;
  if (current) current.tabIndex = -1;
  current = tr;
  if (tr) tr.tabIndex = 0;
}

function draw() {
  pending = false;
  lastDraw = performance.now();
  const focused = document.activeElement && document.activeElement.closest
    ? document.activeElement.closest('#jobs tbody tr') : null;
  const focusedId = focused ? Number(focused.dataset.id) : null;
  // The rows of the window in order: each patched where it stands, moved
  // only when out of place.
  let at = tbody.firstChild;
  const shown = new Set(order);
  for (const id of order) {
    const r = rows.get(id);
    if (!r) continue;
    let tr = trs.get(id);
    if (!tr) {
      tr = makeRow(id);
      trs.set(id, tr);
    }
    if (tr.zkey !== r.key) {
      tr.zkey = r.key;
      tr.className = `state-${r.o.state}`;
      fill(tr, r.o);
    }
    if (tr !== at) tbody.insertBefore(tr, at);
    else at = at.nextSibling;
  }
  for (const [id, tr] of trs) {
    if (shown.has(id)) continue;
    tr.remove();
    trs.delete(id);
    if (current === tr) current = null;
  }
  if (!current || !current.isConnected) setCurrent(tbody.firstChild);
  if (focusedId !== null && document.activeElement !== trs.get(focusedId) && trs.has(focusedId))
    trs.get(focusedId).focus({preventScroll: true});
  drawChips();
  const last = from + order.length;
  document.getElementById('count').textContent = total
    ? `${order.length ? from + 1 : 0}–${last} of ${total} job${total === 1 ? '' : 's'}` : 'no job';
  document.getElementById('prev').disabled = from <= 0;
  document.getElementById('next').disabled = last >= total;
  document.getElementById('pick-all').checked = order.length > 0 && order.every((id) => selected.has(id));
  document.body.dataset.version = version;
  // The first draw of the farm's jobs: when the page is ready, for the
  // figures of bench/web_figures.py.
  if (!drawn) {
    drawn = true;
    document.querySelector('main').classList.remove('loading');
    document.body.dataset.drawn = String(performance.now());
  }
}

// --- the state chips --------------------------------------------------------------

const chips = document.getElementById('chips');
const chipButtons = new Map();
for (const state of ['all', ...Object.keys(kStateWords)]) {
  const b = el('button', {type: 'button', class: `chipbutton state-${state}`, 'data-state': state, 'aria-pressed': 'false'});
  b.addEventListener('click', () => {
    const on = new Set(view.state ? view.state.split(',') : []);
    if (state === 'all') on.clear();
    else if (on.has(state)) on.delete(state);
    else on.add(state);
    view.state = [...on].join(',');
    view.from = '0';
    follow();
    drawChips();
  });
  chipButtons.set(state, b);
  chips.append(b);
}

function drawChips() {
  const on = new Set(view.state ? view.state.split(',') : []);
  let all = 0;
  for (const n of Object.values(counts)) all += n;
  for (const [state, b] of chipButtons) {
    const n = state === 'all' ? all : counts[state] || 0;
    const text = `${state === 'all' ? 'all' : kStateWords[state]} ${n}`;
    if (b.textContent !== text) b.textContent = text;
    b.setAttribute('aria-pressed', String(state === 'all' ? on.size === 0 : on.has(state)));
    b.hidden = state !== 'all' && !n && !on.has(state);
  }
}

// --- sorting, filters, pages ------------------------------------------------------

function drawSort() {
  for (const th of document.querySelectorAll('#jobs th[data-key]')) {
    th.setAttribute('aria-sort', th.dataset.key !== view.sort ? 'none' : view.dir === 'asc' ? 'ascending' : 'descending');
  }
}

for (const th of document.querySelectorAll('#jobs th[data-key]')) {
  th.querySelector('button').addEventListener('click', () => {
    const key = th.dataset.key;
    if (key === view.sort) view.dir = view.dir === 'asc' ? 'desc' : 'asc';
    else view.dir = key === 'name' || key === 'user' ? 'asc' : 'desc';
    view.sort = key;
    view.from = '0';
    drawSort();
    follow();
  });
}

const form = document.getElementById('filters');
form.elements.whose.value = view.whose;
form.elements.q.value = view.q;
form.elements.user.value = view.user;
let typing = null;
form.addEventListener('input', () => {
  clearTimeout(typing);
  typing = setTimeout(() => {
    view.whose = form.elements.whose.value;
    view.q = form.elements.q.value.trim();
    view.user = form.elements.user.value.trim();
    view.from = '0';
    follow();
  }, 150);
});
form.addEventListener('submit', (e) => e.preventDefault());

document.getElementById('prev').addEventListener('click', () => {
  view.from = String(Math.max(0, from - kPage));
  follow();
});
document.getElementById('next').addEventListener('click', () => {
  view.from = String(from + kPage);
  follow();
});

// --- selection and actions --------------------------------------------------------

const bulk = document.getElementById('bulk');
const kVerbs = ['hold', 'release', 'pause', 'resume', 'kill', 'retry', 'top', 'bottom', 'resubmit', 'remove'];
for (const verb of kVerbs)
  bulk.append(el('button', {type: 'button', id: `bulk-${verb}`, 'data-verb': verb, onclick: () => run(verb)}, verb));
bulk.append(el('label', {class: 'field'}, 'Priority ',
  el('input', {id: 'bulk-priority-value', type: 'number', min: '0', inputmode: 'numeric'})),
  el('button', {type: 'button', id: 'bulk-priority', onclick: () => run('priority')}, 'set priority'));

function bulkState() {
  document.getElementById('selected').textContent =
    selected.size ? `${selected.size} selected` : 'none selected';
  // The actions are offered once there is something to act on.
  for (const b of bulk.querySelectorAll('button, label')) b.hidden = selected.size === 0;
  document.getElementById('pick-all').checked = order.length > 0 && order.every((id) => selected.has(id));
}

document.getElementById('pick-all').addEventListener('change', (e) => {
  for (const id of order) if (e.target.checked) selected.add(id); else selected.delete(id);
  for (const id of order) if (trs.has(id)) trs.get(id).children[0].firstChild.checked = e.target.checked;
  bulkState();
});

async function run(verb) {
  const ids = [...selected].sort((a, b) => a - b);
  if (!ids.length) return;
  const extra = {};
  if (verb === 'priority') {
    const p = Number(document.getElementById('bulk-priority-value').value);
    if (!Number.isInteger(p) || p < 0) {
      showAnswers(document.getElementById('answers'), verb, {answers: [], error: 'a priority is a whole number, 0 or more'});
      return;
    }
    extra.priority = p;
  }
  const named = ids.length <= 5 ? ids.join(', ') : `${ids.slice(0, 5).join(', ')} and ${ids.length - 5} more`;
  const what = verb === 'priority' ? `Give job${ids.length > 1 ? 's' : ''} ${named} priority ${extra.priority}?`
    : `${verb[0].toUpperCase()}${verb.slice(1)} job${ids.length > 1 ? 's' : ''} ${named}?`;
  if (!await confirmAction(what)) return;
  const answer = await act(verb, ids, extra);
  showAnswers(document.getElementById('answers'), verb, answer);
  for (const [id, how] of answer.answers) if (how === 'done') selected.delete(id);
  for (const [id, tr] of trs) tr.children[0].firstChild.checked = selected.has(id);
  bulkState();
}

// --- keys ---------------------------------------------------------------------------

document.addEventListener('keydown', (e) => {
  const typingIn = e.target.closest && e.target.closest('input, textarea, select, dialog');
  if (e.key === '/' && !typingIn) {
    e.preventDefault();
    form.elements.q.focus();
    form.elements.q.select();
  } else if (e.key === 'Escape' && e.target === form.elements.q) {
    form.elements.q.blur();
  }
});

tbody.addEventListener('keydown', (e) => {
  const tr = e.target.closest('tr');
  if (!tr || e.target !== tr) return;
  let to = null;
  if (e.key === 'ArrowDown') to = tr.nextElementSibling;
  else if (e.key === 'ArrowUp') to = tr.previousElementSibling;
  else if (e.key === 'Home') to = tbody.firstElementChild;
  else if (e.key === 'End') to = tbody.lastElementChild;
  else if (e.key === 'Enter') {
    location.href = `/job?id=${tr.dataset.id}`;
  } else if (e.key === ' ') {
    const pick = tr.children[0].firstChild;
    pick.checked = !pick.checked;
    pick.dispatchEvent(new Event('change'));
  } else {
    return;
  }
  e.preventDefault();
  if (to) to.focus();
});

tbody.addEventListener('click', (e) => {
  const tr = e.target.closest('tr');
  if (tr && !e.target.closest('a, input')) tr.focus();
});

// The time used of running jobs, counted on here between updates.
setInterval(() => {
  for (const [id, tr] of trs) {
    const r = rows.get(id);
    if (!r || !r.o.runTimed) continue;
    const used = fmtDuration(usedNow(r.o, skew));
    cell(tr.children[10], used, () => used);
  }
}, 1000);

drawSort();
drawChips();
bulkState();
follow();
// Shown however the farm answers, at the latest after a few seconds.
setTimeout(() => document.querySelector('main').classList.remove('loading'), 3000);
