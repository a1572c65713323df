// The sign-in page of a browser elsewhere: it shows a code of its own, and
// opens the monitor once its user confirmed the code with zt web.
const state = document.getElementById('state');

async function start() {
  const r = await fetch('/api/signin', {method: 'POST', credentials: 'same-origin'});
  const got = await r.json();
  document.getElementById('code').textContent = got.code;
  document.getElementById('command').textContent = `zt web ${got.code}`;
  wait();
}

async function wait() {
  for (;;) {
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const r = await fetch('/api/signin', {credentials: 'same-origin'});
    const got = await r.json();
    if (got.state === 'open') {
      location.replace('/');
      return;
    }
    if (got.state !== 'waiting') {
      state.textContent = 'the code has expired: a new one follows';
      start();
      return;
    }
  }
}

start().catch((e) => { state.textContent = e.message; });
