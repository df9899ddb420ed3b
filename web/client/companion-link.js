// companion-link.js: links a CAD or MDT page with TELVO Companion, the service on this
// computer's loopback address. One ES module, no dependencies; serve it as JavaScript
// (text/javascript) from the page's own origin and import it.
//
//   import { connectCompanion } from "./companion-link.js";
//
//   const link = connectCompanion({
//     surface: "cad",                          // or "mdt"
//     companion: "http://127.0.0.1:17891",     // optional; this is the default
//     session: () => ({ apiBaseUrl, cadUrl, accessToken, tenantId, userId, displayName }),
//     onCommand: (command) => {                // { type: "navigate", target, callId?, at }
//       if (command.type === "navigate") openSection(command.target, command.callId);
//     },
//     onStatus: ({ connected, leader, shared }) => {},   // optional
//   });
//   await link.handOff();        // after sign-in and after each token refresh
//   const snapshot = await link.state();
//   link.close();                // optional: the page going away does the same
//
// Why: a browser keeps at most six HTTP/1.1 connections to one host, and an event stream
// holds one for its whole life. With a stream in every tab, six tabs take them all and
// every further request to the service from that browser waits forever (the handoff
// included, so the session expires). So one tab of each surface holds the one stream of
// this browser profile and page origin (the leader, chosen with a Web Lock) and relays
// what arrives to the others over a BroadcastChannel.
//
// Calls:
// - connectCompanion(options) starts linking at once and gives the link. `surface` and
//   `onCommand` are required; a bad option throws a TypeError.
// - link.handOff(session?) posts the session to /v1/auth/handoff from this tab: the one
//   given, else what `options.session` gives (it may return a promise). It retries a
//   failed attempt (no answer, or a 5xx/408/429 answer) with a growing pause (0.25 s up to
//   10 s) until the service accepts it, and resolves with the service's answer
//   ({ accepted, version }). A refusal (400, 403, 422...) is not retried: the promise
//   rejects with an Error whose `status` is the HTTP status and whose message is the
//   service's. A later handOff call replaces a pending one's session, and both promises
//   settle with its outcome. close() rejects a pending one.
// - link.state() reads /v1/state and resolves with the snapshot (rejects on failure, or
//   after 4 s without an answer).
// - link.close() leaves: the stream moves to another tab, timers and listeners end.
// - link.status: { connected, leader, shared }, the same object onStatus gets on each
//   change. `connected`: this browser's stream of the surface is open; `leader`: this tab
//   holds it; `shared`: the tabs share one stream (false in the fallback below).
//
// What the link does:
// - Each navigation command reaches exactly one tab of the surface: the focused one, else
//   the one focused most recently (ties: the tab that joined last). The leader alone
//   decides, and it names one tab; another tab is named only when the first is known to
//   be gone without having taken it, so two tabs never act on one command.
// - When the leader tab closes, navigates away or calls close(), the browser hands its
//   lock to a waiting tab, which opens the stream at once.
// - When the stream breaks (the service stopped), the leader retries after 0.1, 0.25,
//   then every 0.5 s (the browser's own retry would wait 3 s). Browsers delay timers of
//   hidden tabs to about once a second, so a hidden leader may take up to a second longer.
// - A restarted service has lost the session. With `options.session`, the leader hands it
//   over again once its stream is back after a break, and when it takes the stream over
//   while the service holds no session (`cadConnected` false in its snapshot).
// - Without Web Locks or BroadcastChannel (old browsers, some sandboxed frames) every tab
//   holds a stream of its own and runs onCommand for every command, as pages did before.
//
// Calls go without credentials (no cookies): the service refuses credentialed requests.
// The browser asks the user once to let the page reach this computer; see the service's
// docs/page-developers.md, "The CAD page in the browser".

const defaultCompanion = "http://127.0.0.1:17891";
const protocol = 1;
const handOffPauses = [250, 500, 1000, 2000, 4000, 8000, 10000];
const streamPauses = [100, 250, 500];
// How long a named tab has to confirm a command before the leader checks that it lives.
const ackWaitMs = 1000;
const stateWaitMs = 4000;
const attemptWaitMs = 5000;

class Refusal extends Error {
  constructor(status, message) {
    super(message);
    this.name = "CompanionRefusal";
    this.status = status;
  }
}

function companionOrigin(value) {
  let url;
  try {
    url = new URL(value);
  } catch {
    throw new TypeError(`companion must be an http address, not ${JSON.stringify(value)}`);
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") {
    throw new TypeError(`companion must be an http address, not ${JSON.stringify(value)}`);
  }
  return url.origin;
}

function randomId() {
  if (globalThis.crypto?.randomUUID) return crypto.randomUUID();
  return Math.random().toString(36).slice(2) + Date.now().toString(36);
}

const sleep = (ms, signal) =>
  new Promise((resolve, reject) => {
    const stop = () => {
      clearTimeout(timer);
      reject(signal.reason);
    };
    const timer = setTimeout(() => {
      signal.removeEventListener("abort", stop);
      resolve();
    }, ms);
    signal.addEventListener("abort", stop, { once: true });
  });

// The service's message from a refusal: JSON {"error"} or plain text.
async function refusalText(reply) {
  const text = (await reply.text().catch(() => "")).trim();
  try {
    const body = JSON.parse(text);
    if (body && typeof body.error === "string") return body.error;
  } catch {
    // plain text
  }
  return text || `HTTP ${reply.status}`;
}

const retryable = (status) => status >= 500 || status === 408 || status === 429;

// Whether tab `a` should get a command rather than tab `b`: the focused one, else the one
// focused last, else the one that joined last.
function preferred(a, b) {
  if (a.focused !== b.focused) return a.focused;
  if (a.focusedAt !== b.focusedAt) return a.focusedAt > b.focusedAt;
  return a.joinedAt > b.joinedAt;
}

function report(error) {
  if (typeof reportError === "function") reportError(error);
  else console.error(error);
}

// fetch that gives up after `ms` or when `signal` aborts (with the signal's reason).
async function fetchWithin(url, init, ms, signal) {
  const abort = new AbortController();
  const stop = () => abort.abort(signal.reason);
  signal.addEventListener("abort", stop, { once: true });
  const timer = setTimeout(() => abort.abort(new DOMException(`no answer within ${ms} ms`, "TimeoutError")), ms);
  try {
    return await fetch(url, { ...init, signal: abort.signal });
  } catch (e) {
    throw abort.signal.aborted ? abort.signal.reason : e;
  } finally {
    clearTimeout(timer);
    signal.removeEventListener("abort", stop);
  }
}

export function connectCompanion(options = {}) {
  const { surface, onCommand, onStatus, session } = options;
  if (surface !== "cad" && surface !== "mdt") throw new TypeError('surface must be "cad" or "mdt"');
  if (typeof onCommand !== "function") throw new TypeError("onCommand must be a function");
  if (onStatus !== undefined && typeof onStatus !== "function") throw new TypeError("onStatus must be a function");
  if (session !== undefined && typeof session !== "function") throw new TypeError("session must be a function");
  const companion = companionOrigin(options.companion ?? defaultCompanion);
  const link = new Link(companion, surface, onCommand, onStatus, session);
  return Object.freeze({
    handOff: (given) => link.handOff(given),
    state: () => link.state(),
    close: () => link.close(),
    get status() {
      return link.status;
    },
  });
}

class Link {
  constructor(companion, surface, onCommand, onStatus, session) {
    this.companion = companion;
    this.surface = surface;
    this.onCommand = onCommand;
    this.onStatus = onStatus;
    this.session = session;
    this.name = `telvo-companion ${companion} ${surface}`;
    this.shared = typeof BroadcastChannel === "function" && typeof navigator !== "undefined" &&
      typeof navigator.locks?.request === "function";
    this.status = Object.freeze({ connected: false, leader: false, shared: this.shared });
    this.closed = false;
    this.here = null; // this stay on the page (bfcache can end one and start another)
    this.channel = null;
    this.handOffJob = null;
    this.life = new AbortController(); // ends with close()
    this.onPageHide = (e) => this.leave(!e.persisted);
    this.onPageShow = (e) => { if (e.persisted) this.join(); };
    this.onFocusChange = () => this.noteFocus();
    addEventListener("pagehide", this.onPageHide);
    addEventListener("pageshow", this.onPageShow);
    addEventListener("focus", this.onFocusChange);
    addEventListener("blur", this.onFocusChange);
    document.addEventListener("visibilitychange", this.onFocusChange);
    this.join();
  }

  // ---- the page's calls ----

  handOff(given) {
    if (this.closed) return Promise.reject(new Error("the companion link is closed"));
    if (given === undefined && !this.session) {
      return Promise.reject(new TypeError("handOff needs a session, or the session option"));
    }
    const source = given !== undefined ? () => given : this.session;
    if (this.handOffJob) {
      // The pending job sends this session next, and both callers get its outcome.
      this.handOffJob.source = source;
      this.handOffJob.generation++;
      return this.handOffJob.done;
    }
    const job = { source, generation: 0 };
    job.done = this.runHandOff(job).finally(() => {
      if (this.handOffJob === job) this.handOffJob = null;
    });
    this.handOffJob = job;
    return job.done;
  }

  async state() {
    if (this.closed) throw new Error("the companion link is closed");
    const reply = await fetchWithin(`${this.companion}/v1/state`, { cache: "no-store" }, stateWaitMs, this.life.signal);
    if (!reply.ok) throw new Refusal(reply.status, await refusalText(reply));
    return reply.json();
  }

  close() {
    if (this.closed) return;
    this.closed = true;
    this.leave(false);
    this.life.abort(new Error("the companion link is closed"));
    removeEventListener("pagehide", this.onPageHide);
    removeEventListener("pageshow", this.onPageShow);
    removeEventListener("focus", this.onFocusChange);
    removeEventListener("blur", this.onFocusChange);
    document.removeEventListener("visibilitychange", this.onFocusChange);
  }

  // ---- joining and leaving the tabs of this surface ----

  join() {
    if (this.closed || this.here) return;
    const here = (this.here = {
      abort: new AbortController(),
      tab: randomId(),
      joinedAt: Date.now(),
      focusedAt: 0,
      focused: false,
      announced: false,
      lead: null,
    });
    this.readFocus(here);
    if (!this.shared) {
      this.lead(here);
      return;
    }
    this.channel = new BroadcastChannel(this.name);
    this.channel.onmessage = (e) => this.receive(e.data);
    const refused = (e) => {
      if (!here.abort.signal.aborted) this.fallBack(e);
    };
    const until = (signal) => new Promise((resolve) => signal.addEventListener("abort", resolve, { once: true }));
    // The tab's own lock, held while it is here: the leader reads from the held locks which
    // tabs still live. The others hear of the tab only once it holds it.
    navigator.locks.request(this.tabLock(here.tab), { signal: here.abort.signal }, () => {
      if (here.abort.signal.aborted) return undefined;
      here.announced = true;
      this.post({ kind: "hello", ...this.presence(here) });
      navigator.locks.request(this.name, { signal: here.abort.signal }, () => this.lead(here)).catch(refused);
      return until(here.abort.signal);
    }).catch(refused);
  }

  leave(unloading) {
    const here = this.here;
    if (!here) return;
    this.here = null;
    if (this.channel) {
      this.post({ kind: "bye", tab: here.tab, leader: !!here.lead });
      this.channel.close();
      this.channel = null;
    }
    here.abort.abort(); // releases both locks and ends the lead
    if (!unloading) this.setStatus({ connected: false, leader: false });
  }

  // Web Locks refused (an opaque origin, a sandboxed frame): a stream of this tab's own.
  fallBack(error) {
    if (!this.shared || this.closed) return;
    console.warn("companion link: tabs cannot share one stream here, so this tab holds its own:", error);
    this.leave(false);
    this.shared = false;
    this.status = Object.freeze({ ...this.status, shared: false });
    this.join();
  }

  tabLock(tab) {
    return `${this.name} tab ${tab}`;
  }

  post(message) {
    this.channel?.postMessage({ v: protocol, ...message });
  }

  presence(here) {
    return { tab: here.tab, focused: here.focused, focusedAt: here.focusedAt, joinedAt: here.joinedAt };
  }

  readFocus(here) {
    const focused = document.hasFocus() && document.visibilityState === "visible";
    if (focused && !here.focused) here.focusedAt = Date.now();
    here.focused = focused;
  }

  noteFocus() {
    const here = this.here;
    if (!here) return;
    const was = here.focused;
    this.readFocus(here);
    if (was === here.focused) return;
    if (here.lead) here.lead.tabs.set(here.tab, this.presence(here));
    else if (here.announced) this.post({ kind: "presence", ...this.presence(here) });
  }

  setStatus(change) {
    const next = { ...this.status, ...change };
    if (next.connected === this.status.connected && next.leader === this.status.leader) return;
    this.status = Object.freeze(next);
    if (this.onStatus) {
      try {
        this.onStatus(this.status);
      } catch (e) {
        report(e);
      }
    }
  }

  // ---- messages between the tabs ----

  receive(m) {
    const here = this.here;
    if (!here || !m || m.v !== protocol) return;
    const lead = here.lead;
    switch (m.kind) {
      case "hello":
      case "presence":
        if (lead && typeof m.tab === "string") {
          lead.tabs.set(m.tab, { tab: m.tab, focused: !!m.focused, focusedAt: +m.focusedAt || 0, joinedAt: +m.joinedAt || 0 });
          if (m.kind === "hello") this.post({ kind: "status", connected: this.status.connected });
        }
        break;
      case "roll-call":
        if (here.announced) this.post({ kind: "presence", ...this.presence(here) });
        break;
      case "status":
        if (!lead) this.setStatus({ connected: !!m.connected });
        break;
      case "bye":
        if (lead) this.forget(here, lead, m.tab);
        else if (m.leader) this.setStatus({ connected: false });
        break;
      case "deliver":
        if (m.to === here.tab) {
          this.post({ kind: "ack", id: m.id });
          this.run(m.command);
        }
        break;
      case "ack":
        if (lead) {
          const pending = lead.pending.get(m.id);
          if (pending) {
            clearTimeout(pending.timer);
            lead.pending.delete(m.id);
          }
        }
        break;
    }
  }

  run(command) {
    try {
      this.onCommand(command);
    } catch (e) {
      report(e);
    }
  }

  // ---- the leader ----

  // Holds the stream until this stay on the page ends; the promise settling releases the lock.
  lead(here) {
    if (here.abort.signal.aborted) return Promise.resolve();
    const lead = (here.lead = {
      tabs: new Map([[here.tab, this.presence(here)]]),
      pending: new Map(), // command id → { to, tried, command, timer }
      nextId: 0,
      queue: Promise.resolve(),
      source: null,
      retry: null,
      failures: 0,
      broke: false,
    });
    this.setStatus({ leader: true, connected: false });
    this.post({ kind: "status", connected: false });
    this.post({ kind: "roll-call" });
    this.openStream(here, lead);
    return new Promise((resolve) => {
      here.abort.signal.addEventListener("abort", () => {
        lead.source?.close();
        clearTimeout(lead.retry);
        for (const p of lead.pending.values()) clearTimeout(p.timer);
        lead.pending.clear();
        here.lead = null;
        resolve();
      }, { once: true });
    });
  }

  openStream(here, lead) {
    const source = (lead.source = new EventSource(`${this.companion}/v1/browser/events?surface=${this.surface}`));
    source.addEventListener("ready", () => {
      const broke = lead.broke;
      lead.failures = 0;
      lead.broke = false;
      this.setStatus({ connected: true });
      this.post({ kind: "status", connected: true });
      if (this.session) this.renewSession(broke);
    });
    source.addEventListener("command", (e) => {
      let command;
      try {
        command = JSON.parse(e.data);
      } catch {
        return;
      }
      this.enqueue(lead, () => this.dispatch(here, lead, command));
    });
    source.addEventListener("error", () => {
      // The browser would retry after 3 s, or never after a refusal: retry sooner, ourselves.
      source.close();
      if (lead.source !== source || here.abort.signal.aborted) return;
      lead.broke = true;
      this.setStatus({ connected: false });
      this.post({ kind: "status", connected: false });
      const pause = streamPauses[Math.min(lead.failures++, streamPauses.length - 1)];
      lead.retry = setTimeout(() => this.openStream(here, lead), pause);
    });
  }

  // A restarted service has lost the session: after a break, or when this tab takes the
  // stream over from a leader that may have seen the break, hand it over again.
  async renewSession(broke) {
    try {
      if (!broke && (await this.state()).cadConnected) return;
      await this.handOff();
    } catch (e) {
      console.warn("companion link: could not hand the session over again:", e);
    }
  }

  // Commands are decided one after the other, in the order they came.
  enqueue(lead, step) {
    lead.queue = lead.queue.then(step).catch(report);
  }

  // Names one tab for the command, or runs it here.
  async dispatch(here, lead, command, tried = new Set()) {
    if (!this.shared) return this.run(command);
    await this.forgetGoneTabs(lead);
    if (here.abort.signal.aborted) return undefined;
    let best = null;
    for (const t of lead.tabs.values()) if (!tried.has(t.tab) && (!best || preferred(t, best))) best = t;
    const to = best?.tab ?? here.tab;
    if (to === here.tab) return this.run(command);
    tried.add(to);
    const id = `${here.tab}:${lead.nextId++}`;
    const timer = setTimeout(() => this.unconfirmed(here, lead, id), ackWaitMs);
    lead.pending.set(id, { to, tried, command, timer });
    this.post({ kind: "deliver", id, to, command });
    return undefined;
  }

  // A named tab that has not confirmed: if it has gone, it never took the command.
  async unconfirmed(here, lead, id) {
    await this.forgetGoneTabs(lead);
    const pending = lead.pending.get(id);
    if (pending && !lead.tabs.has(pending.to)) this.redeliver(here, lead, id);
    else lead.pending.delete(id); // alive, only slow: it acts when it gets to it
  }

  // A tab said bye. Its ack would have come before that, so what it still owes, it never took.
  forget(here, lead, tab) {
    lead.tabs.delete(tab);
    for (const [id, p] of lead.pending) if (p.to === tab) this.redeliver(here, lead, id);
  }

  redeliver(here, lead, id) {
    const pending = lead.pending.get(id);
    if (!pending) return;
    clearTimeout(pending.timer);
    lead.pending.delete(id);
    this.enqueue(lead, () => this.dispatch(here, lead, pending.command, pending.tried));
  }

  async forgetGoneTabs(lead) {
    const { held = [] } = await navigator.locks.query();
    const alive = new Set(held.map((l) => l.name));
    for (const tab of lead.tabs.keys()) if (!alive.has(this.tabLock(tab))) lead.tabs.delete(tab);
  }

  // ---- the handoff ----

  async runHandOff(job) {
    const signal = this.life.signal;
    for (let attempt = 0; ; attempt++) {
      const generation = job.generation;
      const body = await job.source();
      let reply = null;
      try {
        reply = await fetchWithin(`${this.companion}/v1/auth/handoff`, {
          method: "POST",
          headers: { "Content-Type": "application/json", "X-Telvo-Companion": this.surface },
          body: JSON.stringify(body),
          cache: "no-store",
        }, attemptWaitMs, signal);
      } catch (e) {
        if (signal.aborted) throw signal.reason;
        // no answer (the service is down or the browser blocked the request): retried
      }
      if (generation !== job.generation) {
        attempt = -1; // a newer session came meanwhile: send that one now
        continue;
      }
      if (reply?.ok) return reply.json();
      if (reply && !retryable(reply.status)) throw new Refusal(reply.status, await refusalText(reply));
      await sleep(handOffPauses[Math.min(attempt, handOffPauses.length - 1)], signal);
    }
  }
}
