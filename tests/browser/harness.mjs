// Starts the real companion and the CAD simulator for one test, each in its own temporary
// home, and drives headless Chromium. Paths of the two programs come from the environment
// (TELVO_BINARY, TELVO_CAD_SIM); CTest sets them.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const colours = {
  ok: 'rgb(63, 185, 80)',
  warn: 'rgb(210, 153, 34)',
  bad: 'rgb(248, 81, 73)',
};

function required(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set: run these tests through ctest or set it by hand`);
  return v;
}

export async function launchBrowser(extraArgs = []) {
  return chromium.launch({
    executablePath: process.env.TELVO_CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync', ...extraArgs],
  });
}

export async function freePort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

// Waits until `probe` gives a truthy value and returns it; fails with `what` after 15 s.
export async function waitFor(what, probe, limitMs = 15000) {
  const deadline = Date.now() + limitMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error(`gave up waiting for ${what} (last: ${last})`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

function writeScript(file, body) {
  fs.writeFileSync(file, `#!/bin/sh\n${body}\n`, { mode: 0o755 });
}

// Collects a child's output (into `out`, after what it holds) so that a failing test can show it.
function capture(child, out = { text: '' }) {
  for (const s of [child.stdout, child.stderr]) s?.on('data', (d) => { out.text += d; });
  return out;
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = once(child, 'exit');
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await ended;
  clearTimeout(timer);
}

// The companion on a free port, started with --background. Its temporary home holds a
// config listing the page's own origin (`config` adds keys or replaces them; a key set to
// undefined is left out, so that the built-in default applies); `bin` comes first on PATH,
// holding a fake xdg-open that records each address, and a fake reg that succeeds unless
// told to fail.
//
// `cadVia` ({ proxy, trustFolder, caFolder }) sends the companion's CAD requests through an
// http proxy and has it trust what `trustFolder` holds alone: it runs in a mount namespace of
// its own in which `caFolder`, the system's CA folder that libcurl reads, is that folder. Nothing outside the namespace
// changes. Root needs only the namespace; anyone else maps itself to root in a new user
// namespace first.
export class Companion {
  static async start({ pollIntervalMs = 500, config = {}, cadVia } = {}) {
    const c = new Companion();
    c.port = await freePort();
    c.origin = `http://127.0.0.1:${c.port}`;
    c.home = tempDir('telvo-dash-');
    c.bin = path.join(c.home, 'bin');
    fs.mkdirSync(c.bin);
    fs.mkdirSync(path.join(c.home, '.telvo-companion'));
    fs.mkdirSync(path.join(c.home, 'appdata'));
    fs.writeFileSync(path.join(c.home, '.telvo-companion', 'config.json'), JSON.stringify({
      listen: `127.0.0.1:${c.port}`, allowedOrigins: [c.origin], pollIntervalMs, ...config,
    }));
    writeScript(path.join(c.bin, 'xdg-open'), `printf '%s\\n' "$1" >> '${c.home}/opened'`);
    writeScript(path.join(c.bin, 'reg'), [
      `printf '%s\\n' "$*" >> '${c.home}/reg-calls'`,
      `if [ -f '${c.home}/reg-fails' ]; then cat '${c.home}/reg-fails'; exit 1; fi`,
      'echo "The operation completed successfully."',
    ].join('\n'));
    const env = { ...process.env, HOME: c.home, LOCALAPPDATA: path.join(c.home, 'appdata'),
      PATH: `${c.bin}:${process.env.PATH}` };
    let command = required('TELVO_BINARY');
    let args = ['--background'];
    if (cadVia) {
      for (const name of ['http_proxy', 'https_proxy', 'all_proxy', 'no_proxy']) {
        delete env[name];
        delete env[name.toUpperCase()];
      }
      env.https_proxy = cadVia.proxy;
      const namespaces = process.getuid() === 0 ? ['--mount'] : ['--user', '--map-root-user', '--mount'];
      args = [...namespaces, '--propagation', 'private', 'sh', '-c', 'mount --bind "$0" "$1" && shift && exec "$@"',
        cadVia.trustFolder, cadVia.caFolder, command, ...args];
      command = 'unshare';
    }
    c.command = { command, args, env };
    c.log = { text: '' };
    await c.run();
    return c;
  }

  // Starts the program and waits until it answers; its output adds to `log`.
  async run() {
    const { command, args, env } = this.command;
    this.child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    capture(this.child, this.log);
    const exited = once(this.child, 'exit');
    const up = await waitFor(`the companion on ${this.origin}`, async () =>
      (this.child.exitCode !== null || this.child.signalCode !== null) ? 'exited' : (await fetch(`${this.origin}/v1/health`)).ok)
      .catch((e) => { e.message += `\n${this.log.text}`; throw e; });
    if (up === 'exited') {
      await exited;
      throw new Error(`the companion (${command} ${args.join(' ')}) ended at start-up with ${this.child.exitCode ?? this.child.signalCode}:\n${this.log.text}`);
    }
  }

  // Stops the program and starts it again on the same address and home. `whileDown` runs
  // in between. Resolves once it answers, with the time (Date.now()) at which it did.
  async restart(whileDown = async () => {}) {
    await stop(this.child);
    await whileDown();
    await this.run();
    return Date.now();
  }

  url(p = '/') { return this.origin + p; }
  // Addresses handed to the fake xdg-open, in order.
  opened() {
    const f = path.join(this.home, 'opened');
    return fs.existsSync(f) ? fs.readFileSync(f, 'utf8').split('\n').filter(Boolean) : [];
  }
  regCalls() {
    const f = path.join(this.home, 'reg-calls');
    return fs.existsSync(f) ? fs.readFileSync(f, 'utf8').split('\n').filter(Boolean) : [];
  }
  // From now on the fake reg prints `output` and exits with status 1.
  regFailsWith(output) { fs.writeFileSync(path.join(this.home, 'reg-fails'), output); }
  async state() { return (await fetch(this.url('/v1/state'))).json(); }
  async kill() { await stop(this.child); }
  async close() {
    await stop(this.child);
    fs.rmSync(this.home, { recursive: true, force: true });
  }
}

// The CAD simulator, pointed at a companion.
export class CadSim {
  static async start(companion, { handoff = true } = {}) {
    const s = new CadSim();
    const args = ['--listen', '127.0.0.1:0', '--companion', companion.origin];
    if (!handoff) args.push('--no-handoff');
    s.child = spawn(required('TELVO_CAD_SIM'), args, { stdio: ['ignore', 'pipe', 'pipe'] });
    s.log = capture(s.child);
    s.base = await waitFor(`the simulator to listen\n${s.log.text}`,
      () => /^listening on (http:\/\/127\.0\.0\.1:\d+)$/m.exec(s.log.text)?.[1]);
    return s;
  }

  async call(method, p, body) {
    const init = { method, headers: {} };
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    const reply = await fetch(this.base + p, init);
    const text = await reply.text();
    if (!reply.ok) throw new Error(`${method} ${p}: ${reply.status} ${text}`);
    return text ? JSON.parse(text) : null;
  }

  world() { return this.call('GET', '/sim/world'); }
  setWorld(w) { return this.call('PUT', '/sim/world', w); }
  handoff() { return this.call('POST', '/sim/handoff'); }
  revoke() { return this.call('POST', '/sim/revoke'); }
  failNext(reply) { return this.call('POST', '/sim/fail', reply); }
  requests() { return this.call('GET', '/sim/requests'); }
  async close() { await stop(this.child); }
}

// One companion, one simulator and one page on the dashboard; `close` ends all three.
export async function openDashboard(browser, { pollIntervalMs, handoff = true } = {}) {
  const companion = await Companion.start({ pollIntervalMs });
  let sim;
  try {
    sim = await CadSim.start(companion, { handoff });
  } catch (e) {
    await companion.close();
    throw e;
  }
  const context = await browser.newContext({ viewport: { width: 1100, height: 780 } });
  const page = await context.newPage();
  await page.goto(companion.url());
  const close = async () => {
    await context.close();
    await sim.close();
    await companion.close();
  };
  return { companion, sim, page, close };
}

// Text of one element, and its colour.
export const text = (page, selector) => page.locator(selector).textContent();
export const colour = (page, selector) =>
  page.locator(selector).evaluate((e) => getComputedStyle(e).color);

// Waits until the element's text is `expected`.
export async function waitForText(page, selector, expected) {
  let seen;
  await waitFor(`${selector} to read ${JSON.stringify(expected)}`, async () => {
    seen = await text(page, selector);
    return seen === expected;
  }).catch((e) => { throw new Error(`${e.message}; it reads ${JSON.stringify(seen)}`); });
}

// Records every text the element takes from now on, so that a text shown only until the
// next poll is not missed.
export async function recordTexts(page, selector) {
  await page.locator(selector).evaluate((e) => {
    window.__seen = window.__seen || {};
    const seen = (window.__seen[e.id] = [e.textContent]);
    new MutationObserver(() => seen.push(e.textContent))
      .observe(e, { childList: true, characterData: true, subtree: true });
  });
  return () => page.locator(selector).evaluate((e) => window.__seen[e.id]);
}

// Clicks and answers the dialog that the click opens; gives the dialog's message. The dialog
// is accepted as soon as it opens, not once the click has returned: while a dialog is open
// the page cannot settle, so a click awaited first would wait for it until it timed out.
export async function clickThroughDialog(page, locator) {
  const accepted = page.waitForEvent('dialog').then(async (dialog) => {
    const message = dialog.message();
    await dialog.accept();
    return message;
  });
  try {
    await locator.click();
  } catch (e) {
    accepted.catch(() => {});
    throw e;
  }
  return accepted;
}
