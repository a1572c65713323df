// What the monitor's pages share.  Everything a user wrote (job names,
// users, commands, log lines) reaches the page as text nodes only, each in
// an element of its own that isolates its direction.

// An element with attributes and children; a child that is not a node
// becomes a text node.
export function el(tag, attrs = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'class') e.className = v;
    else if (k === 'text') e.textContent = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children) if (c !== null && c !== undefined) e.append(c instanceof Node ? c : String(c));
  return e;
}

// The characters that steer the direction of text: shown as what they are,
// never obeyed, so that a name reads as it was written.
const kBidi = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

// Text a user wrote: in a <bdi> (its direction its own, the text around it
// untouched), its direction controls shown as marks.
export function userText(text, attrs = {}) {
  const b = el('bdi', attrs);
  const s = String(text ?? '');
  let at = 0;
  for (const m of s.matchAll(kBidi)) {
    if (m.index > at) b.append(s.slice(at, m.index));
    const code = m[0].codePointAt(0).toString(16).toUpperCase().padStart(4, '0');
    b.append(el('span', {class: 'control', title: `a direction control (U+${code}) in the text`}, `U+${code}`));
    at = m.index + m[0].length;
  }
  if (at < s.length) b.append(s.slice(at));
  return b;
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
// remove, pause, resume, top, bottom, resubmit) for jobs, or for items of
// one job, with the session's token; the farm's answer, a line per job.
export async function act(verb, ids, extra = {}) {
  const s = await session();
  const r = await fetch('/api/action', {
    method: 'POST', credentials: 'same-origin',
    headers: {'Content-Type': 'application/json', 'X-Zt-Token': s.token},
    body: JSON.stringify({verb, ids, ...extra}),
  });
  const answer = await r.json();
  return {ok: r.ok, answers: [], acted: [], ...answer};
}

// Asks before an action: a dialog of the page's own (no window.confirm).
// Esc, Cancel or closing it answers no.
export function confirmAction(text) {
  return new Promise((resolve) => {
    const dialog = el('dialog', {id: 'confirm', 'aria-labelledby': 'confirm-text'});
    let answered = false;
    const done = (yes) => {
      if (answered) return;
      answered = true;
      if (dialog.open) dialog.close();
      dialog.remove();
      resolve(yes);
    };
    dialog.addEventListener('cancel', (e) => { e.preventDefault(); done(false); });
    dialog.addEventListener('close', () => done(false));
    dialog.append(el('p', {id: 'confirm-text'}, text),
      el('div', {class: 'buttons'},
        el('button', {id: 'confirm-yes', type: 'button', onclick: () => done(true)}, 'Yes'),
        el('button', {id: 'confirm-no', type: 'button', onclick: () => done(false)}, 'Cancel')));
    document.body.append(dialog);
    dialog.showModal();
    dialog.querySelector('#confirm-no').focus();
  });
}

// The farm's answers to an action, a line per job, into list.
export function showAnswers(list, verb, answer) {
  list.replaceChildren();
  if (!answer.answers.length && answer.error) {
    list.append(el('li', {class: 'refused'}, `${verb} refused: `, userText(answer.error)));
    return;
  }
  const words = {done: 'done', refused: 'refused', left: 'left as it is', busy: 'not done'};
  for (const [id, how, why] of answer.answers) {
    list.append(el('li', {class: how === 'done' ? 'ok' : 'refused', 'data-id': String(id), 'data-answer': how},
      `${verb} job ${id}: ${words[how] || how}`, why ? ': ' : '', why ? userText(why) : null));
  }
}

export function fmtTime(sec) {
  if (!sec) return '-';
  const d = new Date(sec * 1000);
  const p = (n) => String(n).padStart(2, '0');
  return `${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
}

export function fmtDuration(sec) {
  if (!sec || sec < 0) return '-';
  sec = Math.round(sec);
  const h = Math.floor(sec / 3600), m = Math.floor((sec % 3600) / 60), s = sec % 60;
  return h ? `${h}h${String(m).padStart(2, '0')}m` : m ? `${m}m${String(s).padStart(2, '0')}s` : `${s}s`;
}

// A job's items as a bar: done, failed, running, waiting (a picture; the
// counts are beside it in words).
export function progressBar(done, failed, running, waiting) {
  const total = done + failed + running + waiting;
  const bar = el('span', {class: 'bar', 'aria-hidden': 'true'});
  for (const [cls, n] of [['done', done], ['failed', failed], ['running', running], ['waiting', waiting]]) {
    if (!n) continue;
    const part = el('span', {class: cls});
    part.style.width = `${(100 * n) / total}%`;
    bar.append(part);
  }
  return bar;
}

// How each state reads.
export const kStateWords = {
  failed: 'failed', retrying: 'retrying', running: 'running', held: 'held', never: 'never met',
  waiting: 'waiting', paused: 'paused', pending: 'queued', killed: 'killed', complete: 'complete',
};

// What each event of a dependency waits to see of its job, as said after
// "waits for job N".
const kEventWords = {
  done: 'to complete', afterok: 'to complete', complete: 'to complete', afterany: 'to end',
  afternotok: 'to fail or be killed', failed: 'to fail', killed: 'to be killed', running: 'to run',
};

function jobLink(id) { return el('a', {href: `/job?id=${id}`, class: 'job-link'}, `job ${id}`); }

// The farm's reason as an operator says it, each job it names a link:
// "blocked by request" reads "until released", "waits for done-job-7"
// reads "for job 7 to complete", a dependency never met reads "job 2
// failed".  Any other reason is shown as the farm gives it.
export function reasonView(reason) {
  const s = String(reason ?? '');
  if (s === 'blocked by request') return el('span', {}, 'until released');
  let m = /^waits for (.+)$/.exec(s);
  if (m && /^([a-z]+-job-\d+)(, [a-z]+-job-\d+)*$/.test(m[1])) {
    const out = el('span', {}, 'for ');
    m[1].split(', ').forEach((event, i, all) => {
      const [, status, id] = /^([a-z]+)-job-(\d+)$/.exec(event);
      if (i > 0) out.append(i === all.length - 1 ? ' and ' : ', ');
      out.append(jobLink(id), ` ${kEventWords[status] || `to be ${status}`}`);
    });
    return out;
  }
  m = /^its dependency is never met: (.+)$/.exec(s);
  if (m) {
    const parts = m[1].split(', ').map((p) => /^job (\d+) (?:ended (\w+)|is (gone)) \(([a-z]+)-job-\d+\)$/.exec(p));
    if (parts.every(Boolean)) {
      const out = el('span', {});
      parts.forEach(([, id, ended, gone, wanted], i) => {
        if (i > 0) out.append(', ');
        out.append(jobLink(id), gone ? ' is gone' : ` ${ended}`,
          ` (waited for it ${kEventWords[wanted] || `to be ${wanted}`})`);
      });
      return out;
    }
  }
  return userText(s);
}

// A job's state as a chip, with why it stands there beside it.
export function stateChip(state, reason, id) {
  return el('span', {class: `state state-${state}`, 'data-state': state},
    el('span', {class: 'chip'}, kStateWords[state] || state),
    reason ? el('span', {class: 'why'}, ' ', reasonView(reason)) : null);
}

// A row of the jobs, by name.
export function rowObject(r) {
  return {id: r[0], name: r[1], user: r[2], status: r[3], priority: r[4], waiting: r[5], running: r[6],
    done: r[7], failed: r[8], submitted: r[9], started: r[10], ended: r[11], usedEnded: r[12], reason: r[13],
    state: r[14], runStarts: r[15], runTimed: r[16], retrying: r[17], upstream: r[18] || []};
}

// Seconds of work a row's items have used by now (the farm's clock: skew
// is what the farm's "now" and this browser's differ by).
export function usedNow(r, skew) {
  const now = Date.now() / 1000 - skew;
  return r.usedEnded + (r.runTimed ? r.runTimed * now - r.runStarts : 0);
}

export function header(active) {
  const nav = el('nav', {'aria-label': 'pages'},
    el('a', {href: '/', 'aria-current': active === 'jobs' ? 'page' : null}, 'Jobs'),
    el('a', {href: '/farm', 'aria-current': active === 'farm' ? 'page' : null}, 'Farm'));
  const who = el('span', {id: 'who'});
  const live = el('span', {id: 'live', class: 'off', role: 'status', text: 'connecting'});
  document.body.prepend(el('header', {}, el('span', {class: 'brand', text: 'ztfarm'}), nav, who, live));
  session().then((s) => { who.replaceChildren('as ', userText(s.user)); })
    .catch((e) => { who.textContent = e.message; });
  return (on) => { live.className = on ? 'on' : 'off'; live.textContent = on ? 'live' : 'reconnecting'; };
}

// --- a log's colours ------------------------------------------------------------

// An escape of the terminal's, or a lone ESC.
const kEscape = /\x1b\[([0-9;]*)([A-Za-z])|\x1b[()][0-9A-Za-z]|\x1b./g;

// The 256 colours' table past the first 16, as [r, g, b].
function rgb256(n) {
  if (n < 232) {
    const level = (v) => (v ? 55 + v * 40 : 0);
    const i = n - 16;
    return [level(Math.floor(i / 36)), level(Math.floor(i / 6) % 6), level(i % 6)];
  }
  const g = 8 + (n - 232) * 10;
  return [g, g, g];
}

function luminance([r, g, b]) {
  const lin = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

function contrast(a, b) {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

// A colour moved toward to (white or black) until it stands 4.5:1 against
// beside: a log's own colours stay readable on the log's dark ground.
function readable(c, beside, to) {
  for (let k = 0; k <= 20 && contrast(c, beside) < 4.5; ++k)
    c = c.map((v, i) => Math.round(v + (to[i] - v) * 0.1));
  return c;
}

const kLogGround = [0x0f, 0x12, 0x16], kLogInk = [0xe6, 0xed, 0xf3];
const kWhite = [255, 255, 255], kBlack = [0, 0, 0];

// The colours of the terminal's escapes (SGR): the 16 as classes, the 256
// and 24-bit ones as styles set on the element (never markup); everything
// else an escape asks is dropped.  Text stays text.
export class AnsiText {
  constructor() { this.fg = null; this.bg = null; this.bold = false; this.under = false; }

  // The text as [text, classes, style] pieces, in order (style: null, or
  // the colours to set on its element).
  pieces(text) {
    const out = [];
    let at = 0;
    for (const m of text.matchAll(kEscape)) {
      if (m.index > at) out.push([text.slice(at, m.index), this.classes(), this.style()]);
      at = m.index + m[0].length;
      if (m[2] === 'm') this.apply(m[1]);
    }
    if (at < text.length) out.push([text.slice(at), this.classes(), this.style()]);
    return out;
  }

  apply(params) {
    const codes = params === '' ? [0] : params.split(';').map((x) => Number(x) || 0);
    for (let i = 0; i < codes.length; ++i) {
      const c = codes[i];
      if (c === 0) { this.fg = this.bg = null; this.bold = this.under = false; }
      else if (c === 1) this.bold = true;
      else if (c === 4) this.under = true;
      else if (c === 22) this.bold = false;
      else if (c === 24) this.under = false;
      else if (c >= 30 && c <= 37) this.fg = c - 30;
      else if (c >= 90 && c <= 97) this.fg = c - 90 + 8;
      else if (c === 39) this.fg = null;
      else if (c >= 40 && c <= 47) this.bg = c - 40;
      else if (c >= 100 && c <= 107) this.bg = c - 100 + 8;
      else if (c === 49) this.bg = null;
      else if ((c === 38 || c === 48) && codes[i + 1] === 5) {
        const n = Math.min(255, Math.max(0, codes[i + 2] ?? 0));
        const colour = n < 16 ? n : rgb256(n);
        if (c === 38) this.fg = colour; else this.bg = colour;
        i += 2;
      } else if ((c === 38 || c === 48) && codes[i + 1] === 2) {
        const colour = codes.slice(i + 2, i + 5).map((v) => Math.min(255, Math.max(0, v ?? 0)));
        while (colour.length < 3) colour.push(0);
        if (c === 38) this.fg = colour; else this.bg = colour;
        i += 4;
      }
    }
  }

  classes() {
    const c = [];
    if (typeof this.fg === 'number') c.push(`fg${this.fg}`);
    if (typeof this.bg === 'number') c.push(`bg${this.bg}`);
    if (this.bold) c.push('b');
    if (this.under) c.push('u');
    return c.join(' ');
  }

  style() {
    const fg = Array.isArray(this.fg), bg = Array.isArray(this.bg);
    if (!fg && !bg) return null;
    const out = {};
    const ground = bg ? readable(this.bg, kLogInk, kBlack) : kLogGround;
    if (bg) out.backgroundColor = `rgb(${ground.join(', ')})`;
    if (fg) out.color = `rgb(${readable(this.fg, ground, kWhite).join(', ')})`;
    return out;
  }
}
