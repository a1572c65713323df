// A job's page: its facts and the actions that apply to it, the jobs it
// waits for and those that wait for it, its items (each opens its log,
// followed live, with why a failed one failed), a timeline of its items'
// runs and its history.  The farm sends this job's changes alone; the open
// item is the page's address.
import {el, userText, act, confirmAction, showAnswers, fmtTime, fmtDuration, progressBar, stateChip, rowObject,
  usedNow, header, AnsiText} from '/common.js';

const params = new URLSearchParams(location.search);
const id = Number(params.get('id'));
let facts = null, row = null, items = [], lines = [], skew = 0;
const live = header('jobs');

// --- the job's stream ---------------------------------------------------------------

function take(u) {
  if (u.now) skew = Date.now() / 1000 - u.now;
  if (u.facts) {
    facts = u.facts;
    row = rowObject(facts.row);
    drawFacts();
    drawDeps();
  }
  let itemsChanged = false;
  if (u.items) {
    items = u.items;
    itemsChanged = true;
  }
  for (const [i, it] of u.itemsAt || []) {
    items[i] = it;
    itemsChanged = true;
  }
  if (itemsChanged) {
    drawCells();
    drawFailures();
    drawLogFacts();
    timelineLater();
  }
  if (u.history) {
    if (u.historyFrom < lines.length) {
      lines.length = u.historyFrom;
      document.querySelector('#history tbody').replaceChildren();
    }
    const body = document.querySelector('#history tbody');
    for (const [at, item, what] of u.history) {
      lines.push([at, item, what]);
      body.append(el('tr', {}, el('td', {}, fmtTime(at)), el('td', {}, userText(item)), el('td', {}, userText(what))));
    }
    timelineLater();
  }
  document.body.dataset.loaded = 'true';
  document.querySelector('main').classList.remove('loading');
}

const source = new EventSource(`/api/job-events?id=${id}`);
source.addEventListener('job', (e) => take(JSON.parse(e.data)));
source.addEventListener('failed', (e) => {
  document.querySelector('main').classList.remove('loading');
  document.getElementById('message').textContent = JSON.parse(e.data).error || 'the job cannot be read';
  source.close();
  live(false);
});
source.addEventListener('open', () => live(true));
source.addEventListener('error', () => live(false));

// --- facts and actions ------------------------------------------------------------

function fact(dl, term, value) {
  dl.append(el('dt', {}, term), el('dd', {}, value));
}

function drawFacts() {
  const r = row;
  document.title = `ztfarm: job ${r.id}`;
  document.getElementById('title').replaceChildren(`Job ${r.id}: `, userText(r.name, {class: 'name'}));
  const dl = el('dl', {id: 'facts'});
  fact(dl, 'User', userText(r.user));
  fact(dl, 'State', el('span', {id: 'status', 'data-status': r.status}, stateChip(r.state, r.reason)));
  fact(dl, 'Items', el('span', {}, progressBar(r.done, r.failed, r.running, r.waiting),
    ` ${r.done} done, ${r.failed} failed, ${r.running} running, ${r.waiting} waiting`));
  fact(dl, 'Priority', r.priority < 0 ? '-' : String(r.priority));
  fact(dl, 'Submitted', fmtTime(r.submitted));
  fact(dl, 'Started', fmtTime(r.started));
  fact(dl, 'Ended', fmtTime(r.ended));
  fact(dl, 'Time used', el('span', {id: 'used'}, fmtDuration(usedNow(r, skew))));
  if (facts.command) fact(dl, 'Command', el('code', {}, userText(facts.command)));
  if (facts.dependency) fact(dl, 'Dependency', el('code', {}, userText(facts.dependency)));
  document.getElementById('facts').replaceWith(dl);
  drawActions();
}

// The actions that apply to a job in its state.
function verbsFor(r) {
  const ended = ['complete', 'failed', 'killed'].includes(r.state);
  const out = [];
  if (!ended && r.state !== 'held') out.push('hold');
  if (['held', 'waiting', 'never'].includes(r.state)) out.push('release');
  if (['running', 'pending', 'retrying'].includes(r.state)) out.push('pause');
  if (r.state === 'paused') out.push('resume');
  if (!ended) out.push('kill');
  if (r.failed > 0 || r.state === 'killed') out.push('retry');
  if (!ended) out.push('top', 'bottom', 'priority');
  out.push('resubmit', 'remove');
  return out;
}

let shownVerbs = '';
function drawActions() {
  const verbs = verbsFor(row);
  if (verbs.join() === shownVerbs) return;
  shownVerbs = verbs.join();
  const actions = document.getElementById('actions');
  actions.replaceChildren();
  for (const verb of verbs) {
    if (verb === 'priority') {
      actions.append(el('label', {class: 'field'}, 'Priority ',
        el('input', {id: 'priority', type: 'number', min: '0', inputmode: 'numeric'})),
      el('button', {type: 'button', id: 'do-priority', onclick: () => run('priority')}, 'set priority'));
    } else {
      actions.append(el('button', {type: 'button', id: `do-${verb}`, onclick: () => run(verb)}, verb));
    }
  }
}

async function run(verb, extra = {}) {
  const message = document.getElementById('message');
  if (verb === 'priority') {
    const priority = Number(document.getElementById('priority').value);
    if (!Number.isInteger(priority) || priority < 0) {
      message.textContent = 'a priority is a whole number, 0 or more';
      return;
    }
    extra.priority = priority;
  }
  const what = extra.items ? `${verb[0].toUpperCase()}${verb.slice(1)} item ${extra.items.join(', ')} of job ${id}?`
    : verb === 'priority' ? `Give job ${id} priority ${extra.priority}?`
    : `${verb[0].toUpperCase()}${verb.slice(1)} job ${id}?`;
  if (!await confirmAction(what)) return;
  const answer = await act(verb, [id], extra);
  const [first] = answer.answers;
  message.className = answer.ok && first && first[1] === 'done' ? 'ok' : 'refused';
  message.textContent = !answer.ok ? `${verb} refused: ${answer.error}`
    : first && first[1] === 'done' ? `${verb}: done${first[2] ? ` (${first[2]})` : ''}`
    : first ? `${verb}: left as it is: ${first[2]}` : `${verb}: done`;
  if (verb === 'remove' && first && first[1] === 'done') location.href = '/';
  if (verb === 'resubmit' && first && first[1] === 'done' && answer.acted.length)
    message.append(' ', el('a', {href: `/job?id=${answer.acted[0]}`}, `open job ${answer.acted[0]}`));
}

// --- dependencies -------------------------------------------------------------------

function drawDeps() {
  for (const [where, list] of [['upstream', facts.upstream], ['downstream', facts.downstream]]) {
    const ul = el('ul', {id: where});
    if (!list.length) ul.append(el('li', {class: 'none'}, 'none'));
    for (const [n, name, state] of list)
      ul.append(el('li', {'data-id': String(n)}, el('a', {href: `/job?id=${n}`}, `job ${n}`), ' ',
        name ? userText(name) : null, ' ', stateChip(state)));
    document.getElementById(where).replaceWith(ul);
  }
}

// --- items ---------------------------------------------------------------------------

// An item: [name, class, status, host, start, end, instance, runs, exit, why].
const cells = [];
function drawCells() {
  const box = document.getElementById('cells');
  while (cells.length > items.length) cells.pop().remove();
  items.forEach((it, i) => {
    const [name, cls, status, host] = it;
    let b = cells[i];
    if (!b) {
      b = el('button', {type: 'button', class: 'cell', onclick: () => openLog(b.dataset.item, b.dataset.cls === 'failed')});
      cells.push(b);
      box.append(b);
    }
    const key = JSON.stringify(it);
    if (b.zkey === key) return;
    b.zkey = key;
    b.className = `cell ${cls}`;
    b.dataset.item = name;
    b.dataset.cls = cls;
    b.dataset.status = status;
    b.title = `item ${name}: ${status}${host ? ` on ${host}` : ''}`;
    b.setAttribute('aria-label', `item ${name}, ${status}`);
    b.setAttribute('aria-pressed', String(openItem === name));
    b.replaceChildren(userText(name));
  });
}

function drawFailures() {
  const failed = items.filter((it) => it[1] === 'failed');
  const table = document.getElementById('failures');
  table.hidden = failed.length === 0;
  const body = el('tbody');
  for (const [name, , status, , , , , runs, exit, why] of failed.slice(0, 200)) {
    body.append(el('tr', {'data-item': name},
      el('td', {}, el('button', {type: 'button', class: 'link', onclick: () => openLog(name, true)}, userText(name))),
      el('td', {class: 'exit'}, exit || status),
      el('td', {class: 'why'}, why ? userText(why) : '', runs > 1 ? ` (run ${runs})` : ''),
      el('td', {}, el('button', {type: 'button', class: 'retry-item', 'aria-label': `retry item ${name}`,
        onclick: () => run('retry', {items: [name]})}, 'retry'))));
  }
  table.querySelector('tbody').replaceWith(body);
}

// --- the timeline ---------------------------------------------------------------------

let timelineTimer = null;
function timelineLater() {
  if (timelineTimer) return;
  timelineTimer = setTimeout(() => { timelineTimer = null; drawTimeline(); }, 500);
}

// Each instance of the job (a slot's run of it) a lane, each item's run a
// bar along it.
function drawTimeline() {
  const box = el('div', {id: 'timeline'});
  const ran = items.filter((it) => it[4]);
  if (!ran.length) {
    box.append(el('p', {}, 'no item has started'));
    document.getElementById('timeline').replaceWith(box);
    return;
  }
  const now = Date.now() / 1000 - skew;
  const t0 = Math.min(...ran.map((it) => it[4]));
  const t1 = Math.max(t0 + 1, ...ran.map((it) => it[5] || now));
  const lanes = new Map();
  for (const it of ran) {
    const lane = it[6] >= 0 ? it[6] : -1;
    if (!lanes.has(lane)) lanes.set(lane, []);
    lanes.get(lane).push(it);
  }
  box.append(el('p', {class: 'span'}, `${fmtTime(t0)} to ${fmtTime(t1)}: ${fmtDuration(t1 - t0)}`));
  const list = el('ul', {class: 'lanes'});
  for (const lane of [...lanes.keys()].sort((a, b) => a - b).slice(0, 64)) {
    const track = el('span', {class: 'track'});
    for (const [name, cls, status, host, start, end, , runs] of lanes.get(lane)) {
      const stop = end || now;
      const bar = el('span', {class: `run ${cls}`, title:
        `item ${name}: ${status}, ${fmtTime(start)} for ${fmtDuration(stop - start)}${host ? ` on ${host}` : ''}` +
        `${runs > 1 ? `, run ${runs}` : ''}`});
      bar.style.left = `${(100 * (start - t0)) / (t1 - t0)}%`;
      bar.style.width = `${Math.max(0.4, (100 * (stop - start)) / (t1 - t0))}%`;
      track.append(bar);
    }
    const runs = lanes.get(lane).length;
    list.append(el('li', {}, el('span', {class: 'lane'}, lane >= 0 ? `instance ${lane}` : 'elsewhere'),
      el('span', {class: 'sr'}, `: ${runs} run${runs === 1 ? '' : 's'}`), track));
  }
  box.append(list);
  document.getElementById('timeline').replaceWith(box);
}

// --- an item's log ---------------------------------------------------------------------

const pre = document.getElementById('log-text');
const find = document.getElementById('log-find');
let openItem = null, openErr = false, logSource = null, ansi = null;
let pieces = [];      // the log as [text, classes, style]
let kept = 0;         // its characters
const kKept = 2 * 1024 * 1024;  // characters the page keeps at most (the newest)

function atEnd() { return pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 8; }

// Pieces as nodes: styled spans for colours, <mark> for what is sought.
function nodesOf(list, term) {
  const frag = document.createDocumentFragment();
  const low = term.toLowerCase();
  for (const [text, cls, style] of list) {
    const into = cls || style ? el('span', {class: cls || null}) : frag;
    if (style) Object.assign(into.style, style);
    if (!low) {
      into.append(text);
    } else {
      const lower = text.toLowerCase();
      let at = 0;
      for (let i = lower.indexOf(low); i >= 0; i = lower.indexOf(low, at)) {
        if (i > at) into.append(text.slice(at, i));
        into.append(el('mark', {}, text.slice(i, i + term.length)));
        at = i + term.length;
      }
      if (at < text.length) into.append(text.slice(at));
    }
    if (into !== frag) frag.append(into);
  }
  return frag;
}

function countFound() {
  const marks = pre.querySelectorAll('mark');
  document.getElementById('log-found').textContent = find.value ? `${marks.length} found` : '';
}

function append(text) {
  const follow = atEnd();
  const add = ansi.pieces(text);
  pieces.push(...add);
  for (const [t] of add) kept += t.length;
  if (kept > kKept) {
    while (kept > kKept * 0.75 && pieces.length) kept -= pieces.shift()[0].length;
    pre.replaceChildren(nodesOf(pieces, find.value));
  } else {
    pre.append(nodesOf(add, find.value));
  }
  if (find.value) countFound();
  if (follow) pre.scrollTop = pre.scrollHeight;
}

function drawLogFacts() {
  if (!openItem) return;
  const it = items.find((x) => x[0] === openItem);
  const p = document.getElementById('log-facts');
  if (!it) return p.replaceChildren();
  const [, , status, host, start, end, , runs, exit, why] = it;
  p.replaceChildren(stateChip(it[1] === 'failed' ? 'failed' : it[1] === 'done' ? 'complete' : it[1] === 'running' ? 'running' : 'pending'),
    ` ${status}`, host ? ` on ${host}` : '', start ? `, started ${fmtTime(start)}` : '',
    end ? `, ended ${fmtTime(end)}` : '', runs > 1 ? `, run ${runs}` : '',
    exit ? el('span', {class: 'exit'}, `, ${exit}`) : '', why ? el('span', {class: 'why'}, ', ', userText(why)) : '');
}

function openLog(item, err) {
  if (logSource) logSource.close();
  openItem = item;
  openErr = !!err;
  const q = new URLSearchParams({id: String(id), item});
  if (openErr) q.set('stream', 'stderr');
  history.replaceState(null, '', `?${q}`);
  for (const b of cells) b.setAttribute('aria-pressed', String(b.dataset.item === item));
  const section = document.getElementById('log');
  section.hidden = false;
  document.getElementById('log-title').replaceChildren('Log of item ', userText(item));
  document.getElementById('log-stdout').setAttribute('aria-pressed', String(!openErr));
  document.getElementById('log-stderr').setAttribute('aria-pressed', String(openErr));
  drawLogFacts();
  pre.replaceChildren();
  pre.dataset.ended = 'false';
  pre.dataset.stream = openErr ? 'stderr' : 'stdout';
  pieces = [];
  kept = 0;
  ansi = new AnsiText();
  const source = new EventSource(`/api/log-events?id=${id}&item=${encodeURIComponent(item)}${openErr ? '&stderr=1' : ''}`);
  logSource = source;
  source.addEventListener('log', (e) => {
    if (logSource !== source) return;
    const got = JSON.parse(e.data);
    if (got.text !== undefined) {
      pre.replaceChildren();
      pieces = [];
      kept = 0;
      if (got.cut) pre.append(el('span', {class: 'cut'}, '(the start of a long output is left out)\n'));
      append(got.text);
      pre.scrollTop = pre.scrollHeight;
    } else if (got.add) {
      append(got.add);
    }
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

document.getElementById('log-stdout').addEventListener('click', () => openItem && openLog(openItem, false));
document.getElementById('log-stderr').addEventListener('click', () => openItem && openLog(openItem, true));
document.getElementById('log-end').addEventListener('click', () => { pre.scrollTop = pre.scrollHeight; });
let seeking = null, current = -1;
find.addEventListener('input', () => {
  clearTimeout(seeking);
  seeking = setTimeout(() => {
    pre.replaceChildren(nodesOf(pieces, find.value));
    current = -1;
    countFound();
  }, 200);
});
function nextFound() {
  const marks = pre.querySelectorAll('mark');
  if (!marks.length) return;
  if (marks[current]) marks[current].classList.remove('current');
  current = (current + 1) % marks.length;
  marks[current].classList.add('current');
  marks[current].scrollIntoView({block: 'center'});
  document.getElementById('log-found').textContent = `${current + 1} of ${marks.length} found`;
}
document.getElementById('log-next').addEventListener('click', nextFound);
find.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); nextFound(); } });

// The time used counts on while items run.
setInterval(() => {
  const used = document.getElementById('used');
  if (used && row && row.runTimed) used.textContent = fmtDuration(usedNow(row, skew));
}, 1000);

if (params.get('item')) openLog(params.get('item'), params.get('stream') === 'stderr');
// Shown however the farm answers, at the latest after a few seconds.
setTimeout(() => document.querySelector('main').classList.remove('loading'), 3000);
