// A job's page: its items as cells coloured by status (each opens its
// log, followed live), what it waits for, its history, and the actions
// zt offers on a job.
import {el, getJson, act, confirmAction, fmtTime, fmtDuration, progressBar, liveJobs, rowObject, header} from '/common.js';

const id = Number(new URLSearchParams(location.search).get('id'));
let job = null, following = null, loading = false, again = false;

function fact(dl, term, value) {
  dl.append(el('dt', {text: term}), el('dd', {}, value));
}

async function load() {
  if (loading) { again = true; return; }
  loading = true;
  try {
    job = await getJson(`/api/job?id=${id}`);
    show();
  } catch (e) {
    document.getElementById('message').textContent = e.message;
  } finally {
    loading = false;
    if (again) { again = false; load(); }
  }
}

function show() {
  const r = rowObject(job.row);
  document.title = `ztfarm: job ${r.id}`;
  document.getElementById('title').replaceChildren(`Job ${r.id}: `, el('span', {class: 'name', text: r.name}));
  const dl = el('dl', {id: 'facts'});
  fact(dl, 'User', r.user);
  fact(dl, 'Status', el('span', {id: 'status', class: `status-${r.status}`, text: r.status}));
  if (r.reason) fact(dl, 'Why', r.reason);
  fact(dl, 'Items', el('span', {}, progressBar(r.done, r.failed, r.running, r.waiting),
    ` ${r.done} done, ${r.failed} failed, ${r.running} running, ${r.waiting} waiting`));
  fact(dl, 'Priority', r.priority < 0 ? '-' : String(r.priority));
  fact(dl, 'Submitted', fmtTime(r.submitted));
  fact(dl, 'Started', fmtTime(r.started));
  fact(dl, 'Ended', fmtTime(r.ended));
  fact(dl, 'Time used', fmtDuration(r.used));
  if (job.command) fact(dl, 'Command', el('code', {text: job.command}));
  if (job.dependency) fact(dl, 'Dependency', el('code', {text: job.dependency}));
  document.getElementById('facts').replaceWith(dl);

  const cells = el('div', {id: 'cells'});
  for (const [name, cls, status, host] of job.items) {
    cells.append(el('button', {class: `cell ${cls}`, title: `${name}: ${status}${host ? ' on ' + host : ''}`,
      'data-item': name, 'data-status': status, onclick: () => follow(name)}, name));
  }
  document.getElementById('cells').replaceWith(cells);

  const waits = el('div', {id: 'waits'});
  if (!job.waits.length) waits.append(el('p', {text: 'nothing'}));
  for (const [n, name, status] of job.waits) {
    waits.append(el('div', {class: 'dep'},
      el('a', {href: `/job?id=${n}`, class: `box status-${status}`}, `job ${n} `, el('span', {text: name}), el('small', {text: ` ${status}`})),
      el('span', {class: 'arrow', text: '\u2192'}),
      el('span', {class: 'box', text: `job ${r.id}`})));
  }
  document.getElementById('waits').replaceWith(waits);

  const body = el('tbody');
  for (const [at, item, what] of job.history)
    body.append(el('tr', {}, el('td', {text: fmtTime(at)}), el('td', {text: item}), el('td', {text: what})));
  document.querySelector('#history tbody').replaceWith(body);
}

// An item's log, followed: the farm sends what the item writes as it is
// written (a live update of its own), and says when the item has ended.
function follow(item) {
  if (following) following.close();
  const section = document.getElementById('log');
  section.hidden = false;
  document.getElementById('log-title').textContent = `Log of item ${item}`;
  const pre = document.getElementById('log-text');
  pre.textContent = '';
  pre.dataset.ended = 'false';
  const source = new EventSource(`/api/log-events?id=${id}&item=${encodeURIComponent(item)}`);
  following = source;
  source.addEventListener('log', (e) => {
    if (following !== source) return;
    const got = JSON.parse(e.data);
    if (got.text !== undefined) pre.textContent = got.text;
    else if (got.add) pre.append(got.add);
    if (got.ended) {
      pre.dataset.ended = 'true';
      source.close();
    }
  });
  source.addEventListener('failed', (e) => {
    pre.textContent = JSON.parse(e.data).error || 'the log cannot be read';
    source.close();
  });
}

async function run(verb) {
  let priority;
  if (verb === 'priority') {
    priority = Number(document.getElementById('priority').value);
    if (!Number.isInteger(priority) || priority < 0) {
      document.getElementById('message').textContent = 'a priority is a whole number, 0 or more';
      return;
    }
  }
  const what = verb === 'priority' ? `Give job ${id} priority ${priority}?` : `${verb[0].toUpperCase()}${verb.slice(1)} job ${id}?`;
  if (!await confirmAction(what)) return;
  const answer = await act(verb, id, priority);
  const message = document.getElementById('message');
  message.className = answer.ok ? 'ok' : 'refused';
  message.textContent = answer.ok
    ? (answer.acted.length ? `${verb}: done` : `${verb}: job ${id} was left as it is`)
    : `${verb} refused: ${answer.error}`;
  if (verb === 'remove' && answer.ok && answer.acted.length) location.href = '/';
  else load();
}

const live = header('jobs');
const actions = document.getElementById('actions');
for (const verb of ['hold', 'release', 'kill', 'retry', 'remove'])
  actions.append(el('button', {id: `do-${verb}`, onclick: () => run(verb)}, verb));
actions.append(el('input', {id: 'priority', type: 'number', min: '0', placeholder: 'priority'}),
  el('button', {id: 'do-priority', onclick: () => run('priority')}, 'set priority'));
load();
// Looked at again whenever the live updates say this job changed.
liveJobs((u) => {
  if (u.full || u.rows.some((r) => r[0] === id) || (u.gone || []).includes(id)) load();
}, live);
