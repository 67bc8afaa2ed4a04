// Desktop checks of the page bridge, run inside the real web view. Each mode reports what it saw
// through the bridge itself; the test program decides.
const api = window.__QUILLET__;
const results = [];
const record = (name, ok, detail = '') => results.push({ name, ok: Boolean(ok), detail: String(detail) });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const rejection = (p) =>
  p.then(
    (v) => ({ resolved: v }),
    (e) => ({ rejected: e }),
  );

async function check(name, fn) {
  try {
    const got = await fn();
    record(name, got === true, got === true ? '' : JSON.stringify(got));
  } catch (error) {
    record(name, false, 'threw ' + String(error && error.message ? error.message : error));
  }
}

const sameBytes = (buffer, expected) =>
  buffer instanceof ArrayBuffer && buffer.byteLength === expected.length && new Uint8Array(buffer).every((b, i) => b === expected[i]);

async function bridgeChecks() {
  await check('secure context', () => window.isSecureContext === true);
  await check('page api is frozen', () => Object.isFrozen(api) && typeof api.invoke === 'function');

  await check('asset scheme answers unknown paths with the page', async () => {
    const frame = document.createElement('iframe');
    const loaded = new Promise((r) => frame.addEventListener('load', r, { once: true }));
    frame.src = '/persons/42?tab=facts';
    document.body.appendChild(frame);
    await loaded;
    const doc = frame.contentDocument;
    const got = { title: doc && doc.title, root: Boolean(doc && doc.getElementById('root')) };
    frame.remove();
    return (got.title === 'Framework fixture' && got.root) || got;
  });
  await check('json arguments and reply', async () => {
    const got = await api.invoke('echo', { a: 1, s: 'ü\u2028' });
    return (got.args.a === 1 && got.args.s === 'ü\u2028' && got.raw === false && got.headers.length === 0) || got;
  });
  await check('call headers arrive lower case, in order', async () => {
    const got = await api.invoke('echo', {}, { headers: { 'X-Quillet-Path': '%2Fv0%3Fa%3D1', 'x-b': 'two' } });
    return (
      JSON.stringify(got.headers) ===
        JSON.stringify([
          ['x-quillet-path', '%2Fv0%3Fa%3D1'],
          ['x-b', 'two'],
        ]) || got
    );
  });
  await check('raw body and raw reply', async () => {
    const backing = new Uint8Array([9, 0, 1, 255, 9]);
    const got = await api.invoke('echo_raw', backing.subarray(1, 4), { headers: { 'x-filename': 'a%20b.pdf' } });
    return sameBytes(got, [0, 1, 255, 1]) || Array.from(new Uint8Array(got));
  });
  await check('20 MiB raw body', async () => {
    const size = 20 * 1024 * 1024;
    const body = new Uint8Array(size);
    for (let i = 0; i < size; i += 4096) body[i] = (i / 4096) & 0xff;
    const started = performance.now();
    const got = await api.invoke('sum', body);
    const ms = performance.now() - started;
    let sum = 0;
    for (let i = 0; i < size; i += 4096) sum += body[i];
    record('20 MiB timing', true, ms.toFixed(1) + ' ms');
    return (got.size === size && got.sum === sum) || got;
  });
  await check('failure text rejects the call', async () => {
    const got = await rejection(api.invoke('fail'));
    return got.rejected === 'boom: ü' || got;
  });
  await check('dropped reply rejects', async () => {
    const got = await rejection(api.invoke('drop'));
    return got.rejected === 'command reply dropped' || got;
  });
  await check('reply from a worker thread', async () => (await api.invoke('later', { n: 41 })) === 42);
  await check('unknown command', async () => {
    const got = await rejection(api.invoke('nope'));
    return got.rejected === 'Command nope not found' || got;
  });
  await check('plugin command refused by the gate', async () => {
    const got = await rejection(api.invoke('plugin:window|close'));
    return got.rejected === 'Command plugin:window|close not allowed by ACL' || got;
  });
  await check('granted plugin command without a body', async () => {
    const got = await rejection(api.invoke('plugin:app|version'));
    return got.rejected === 'Command plugin:app|version not found' || got;
  });
  await check('listen argument checked', async () => {
    const got = await rejection(api.invoke('plugin:event|listen', { event: 'x' }));
    return got.rejected === 'command listen missing required key handler' || got;
  });
  await check('alert shows nothing, confirm rejects', async () => {
    window.alert('hello');
    const got = await rejection(window.confirm('sure?'));
    return got.rejected === 'Command plugin:dialog|message not allowed by ACL' || got;
  });
  await check('wrong or missing invoke key refused', async () => {
    const send = (headers) =>
      fetch('ipc://localhost/echo', { method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body: '{}' });
    const wrong = await send({ 'Quillet-Invoke-Key': '00000000000000000000' });
    const none = await send({});
    const texts = [await wrong.json(), await none.json()];
    return (
      (wrong.status === 403 && none.status === 403 && texts.every((t) => t === 'invalid invoke key')) || [wrong.status, none.status, texts]
    );
  });
  await check('policy blocks inline scripts, eval and fetches outside connect-src', async () => {
    const own = await rejection(fetch('/checks.js'));
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(s);
    let evalRan = false;
    try {
      evalRan = eval('true');
    } catch {
      evalRan = false;
    }
    await sleep(50);
    return (window.__inlineRan !== true && evalRan === false && 'rejected' in own) || { inline: window.__inlineRan, evalRan, own };
  });
  await check('events from the shell, and unlisten', async () => {
    const seen = [];
    const unlisten = await api.listen('ping', (payload) => seen.push(payload));
    await api.invoke('emit_ping', { n: 1 });
    for (let i = 0; i < 250 && seen.length < 1; i++) await sleep(20);
    unlisten();
    await sleep(50);
    await api.invoke('emit_ping', { n: 2 });
    await sleep(150);
    return JSON.stringify(seen) === JSON.stringify([{ n: 1 }]) || seen;
  });
  await check('events emitted by the page', async () => {
    const seen = [];
    const unlisten = await api.listen('page-event', (payload) => seen.push(payload));
    await api.emit('page-event', { v: 'x' });
    for (let i = 0; i < 250 && seen.length < 1; i++) await sleep(20);
    unlisten();
    return JSON.stringify(seen) === JSON.stringify([{ v: 'x' }]) || seen;
  });
  await check('navigation away from the app origin is refused', async () => {
    const before = location.href;
    window.open('quillet://localhost/index.html', '_blank');
    location.href = 'http://127.0.0.1:9/elsewhere';
    await sleep(300);
    return location.href === before || location.href;
  });
  await check('a close request can be kept open', async () => {
    let calls = 0;
    const unlisten = await api.onCloseRequested((event) => {
      calls += 1;
      event.preventDefault();
    });
    await api.invoke('request_close');
    for (let i = 0; i < 250 && calls < 1; i++) await sleep(20);
    await sleep(100);
    const alive = await api.invoke('window_alive');
    unlisten();
    return (calls === 1 && alive === true) || { calls, alive };
  });
}

async function main() {
  const mode = await api.invoke('mode');
  if (mode === 'page') {
    await bridgeChecks();
    await api.invoke('report', { results });
    await api.destroyWindow();
  } else if (mode === 'storage-write') {
    localStorage.setItem('kept', 'across restarts');
    await api.invoke('exit', { code: 7 });
  } else if (mode === 'storage-read') {
    record('local storage survives a restart', localStorage.getItem('kept') === 'across restarts', localStorage.getItem('kept'));
    await api.invoke('report', { results });
    await api.destroyWindow();
  } else if (mode === 'close') {
    await api.invoke('request_close');
  }
}

// A framed copy of the page (the asset check) has no bridge and runs nothing.
if (window.top === window)
  main().catch(async (error) => {
    record('page script', false, String(error && error.message ? error.message : error));
    try {
      await api.invoke('report', { results });
      await api.destroyWindow();
    } catch {
      /* the test times out */
    }
  });
