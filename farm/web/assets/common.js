// What the monitor's pages share.  Everything a user wrote (job names,
// users, commands, log lines) reaches the page as text nodes only.

// An element with attributes and children; a child that is not a node
// becomes a text node.
export function el(tag, attrs = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'class') e.className = v;
    else if (k === 'text') e.textContent = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v);
  }
  for (const c of children) if (c !== null && c !== undefined) e.append(c instanceof Node ? c : String(c));
  return e;
}

let sessionInfo = null;
// {user, token}: who the farm knows this browser as, and the token its
// actions carry.
export async function session() {
  if (!sessionInfo) {
    const r = await fetch('/api/session', {credentials: 'same-origin'});
    if (!r.ok) throw new Error((await r.json()).error || r.statusText);
    sessionInfo = await r.json();
  }
  return sessionInfo;
}

export async function getJson(url) {
  const r = await fetch(url, {credentials: 'same-origin'});
  const body = await r.json();
  if (!r.ok) throw new Error(body.error || r.statusText);
  return body;
}

// Sends an action as zt would (hold, release, kill, retry, priority,
// remove) with the session's token; the farm's answer.
export async function act(verb, id, priority) {
  const s = await session();
  const body = {verb, id};
  if (priority !== undefined) body.priority = priority;
  const r = await fetch('/api/action', {
    method: 'POST', credentials: 'same-origin',
    headers: {'Content-Type': 'application/json', 'X-Zt-Token': s.token},
    body: JSON.stringify(body),
  });
  const answer = await r.json();
  return {ok: r.ok, ...answer};
}

// Asks before an action: a dialog of the page's own (no window.confirm).
export function confirmAction(text) {
  return new Promise((resolve) => {
    const dialog = el('dialog', {id: 'confirm'});
    const done = (yes) => { dialog.close(); dialog.remove(); resolve(yes); };
    dialog.append(el('p', {text}),
      el('div', {class: 'buttons'},
        el('button', {id: 'confirm-yes', onclick: () => done(true)}, 'Yes'),
        el('button', {id: 'confirm-no', onclick: () => done(false)}, 'Cancel')));
    document.body.append(dialog);
    dialog.showModal();
  });
}

export function fmtTime(sec) {
  if (!sec) return '-';
  const d = new Date(sec * 1000);
  const p = (n) => String(n).padStart(2, '0');
  return `${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

export function fmtDuration(sec) {
  if (!sec) return '-';
  const h = Math.floor(sec / 3600), m = Math.floor((sec % 3600) / 60), s = sec % 60;
  return h ? `${h}h${String(m).padStart(2, '0')}m` : m ? `${m}m${String(s).padStart(2, '0')}s` : `${s}s`;
}

// A job's items as a bar: done, failed, running, waiting.
export function progressBar(done, failed, running, waiting) {
  const total = done + failed + running + waiting;
  const bar = el('div', {class: 'bar', title: `${done} done, ${failed} failed, ${running} running, ${waiting} waiting`});
  for (const [cls, n] of [['done', done], ['failed', failed], ['running', running], ['waiting', waiting]]) {
    if (!n) continue;
    const part = el('span', {class: cls});
    part.style.width = `${(100 * n) / total}%`;
    bar.append(part);
  }
  return bar;
}

// The live updates of the jobs: calls onRows(update) for each.
export function liveJobs(onRows, onState) {
  const source = new EventSource('/api/events');
  source.addEventListener('jobs', (e) => onRows(JSON.parse(e.data)));
  source.addEventListener('open', () => onState && onState(true));
  source.addEventListener('error', () => onState && onState(false));
  return source;
}

// A row of the jobs' list, by name.
export function rowObject(r) {
  return {id: r[0], name: r[1], user: r[2], status: r[3], priority: r[4], waiting: r[5], running: r[6],
    done: r[7], failed: r[8], submitted: r[9], started: r[10], ended: r[11], used: r[12], reason: r[13]};
}

export function header(active) {
  const nav = el('nav', {},
    el('a', {href: '/', class: active === 'jobs' ? 'active' : ''}, 'Jobs'),
    el('a', {href: '/farm', class: active === 'farm' ? 'active' : ''}, 'Farm'));
  const who = el('span', {id: 'who'});
  const live = el('span', {id: 'live', class: 'off', text: 'connecting'});
  document.body.prepend(el('header', {}, el('strong', {text: 'ztfarm'}), nav, who, live));
  session().then((s) => { who.textContent = `as ${s.user}`; }).catch((e) => { who.textContent = e.message; });
  return (on) => { live.className = on ? 'on' : 'off'; live.textContent = on ? 'live' : 'reconnecting'; };
}
