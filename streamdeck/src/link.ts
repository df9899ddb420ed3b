// The plugin's one link to the service: one poll of the snapshot for every key, the
// heartbeat, and the actions the keys post.
import type { Snapshot } from "./snapshot.js";
import type { ActionRequest } from "./keys.js";
import { request, type Reply } from "./http.js";

export const DEFAULT_SERVICE = "http://127.0.0.1:17891";
export const POLL_VISIBLE_MS = 500;
export const POLL_HIDDEN_MS = 5000;
export const HEARTBEAT_MS = 2000;
const POLL_TIMEOUT_MS = 2000;

export type ActionOutcome = { status: number; ok: boolean; error: string };

// Only this machine's loopback: the service listens nowhere else, and a key press must not
// reach another host.
export function serviceAddress(text: unknown): string | null {
  if (typeof text !== "string" || text.trim() === "") return DEFAULT_SERVICE;
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return null;
  }
  const host = url.hostname;
  const loopback = host === "localhost" || host === "[::1]" || /^127\.\d+\.\d+\.\d+$/.test(host);
  if (url.protocol !== "http:" || !loopback || url.username || url.password) return null;
  return url.origin;
}

export class ServiceLink {
  snapshot: Snapshot | null = null;
  private base = DEFAULT_SERVICE;
  private visible = 0;
  private listeners = new Set<() => void>();
  private pollTimer: NodeJS.Timeout | undefined;
  private heartbeatTimer: NodeJS.Timeout | undefined;
  private polling = false;
  private again = false;
  private started = false;
  private stopped = false;

  get address(): string {
    return this.base;
  }

  onChange(listener: () => void): void {
    this.listeners.add(listener);
  }

  start(): void {
    this.started = true;
    this.heartbeat();
    this.heartbeatTimer = setInterval(() => this.heartbeat(), HEARTBEAT_MS);
    this.pollNow();
  }

  stop(): void {
    this.stopped = true;
    clearTimeout(this.pollTimer);
    clearInterval(this.heartbeatTimer);
  }

  setAddress(base: string): void {
    if (base === this.base) return;
    this.base = base;
    if (!this.started) return;
    this.pollNow();
    this.heartbeat();
  }

  // Keys shown now; the first one to appear gets a fresh snapshot at once.
  setVisible(count: number): void {
    const was = this.visible;
    this.visible = count;
    if (was === 0 && count > 0) this.pollNow();
  }

  pollNow(): void {
    if (!this.started || this.stopped) return;
    if (this.polling) {
      this.again = true;
      return;
    }
    clearTimeout(this.pollTimer);
    void this.poll();
  }

  private async poll(): Promise<void> {
    this.polling = true;
    let next: Snapshot | null = null;
    try {
      const reply = await request(this.base + "/v1/state", "GET", undefined, POLL_TIMEOUT_MS);
      if (reply.status === 200) next = JSON.parse(reply.body) as Snapshot;
    } catch {
      next = null;
    }
    this.polling = false;
    this.set(next, true);
    if (this.stopped) return;
    if (this.again) {
      this.again = false;
      this.pollNow();
      return;
    }
    this.pollTimer = setTimeout(() => this.pollNow(), this.visible > 0 ? POLL_VISIBLE_MS : POLL_HIDDEN_MS);
  }

  private signature = "";

  // Keys are redrawn only when what they can show has changed: not for the clock-driven
  // fields (the session's age, the last sync, the heartbeat) that change on every poll.
  private set(next: Snapshot | null, polled = false): void {
    this.snapshot = next && typeof next === "object" ? next : null;
    const signature = this.snapshot ? shown(this.snapshot) : "offline";
    if (polled && signature === this.signature) return;
    this.signature = signature;
    for (const listener of this.listeners) listener();
  }

  private heartbeat(): void {
    if (this.stopped) return;
    request(this.base + "/v1/streamdeck/heartbeat", "POST", "", HEARTBEAT_MS).catch(() => undefined);
  }

  // Waits for the service's answer however long the CAD service takes: the service drops
  // an action whose client has gone.
  async act(action: ActionRequest): Promise<ActionOutcome> {
    let reply: Reply;
    try {
      reply = await request(this.base + "/v1/actions", "POST", JSON.stringify(action));
    } catch {
      this.set(null);
      return { status: 0, ok: false, error: "Companion offline" };
    }
    let body: { ok?: boolean; error?: string; state?: Snapshot } = {};
    try {
      body = (JSON.parse(reply.body) ?? {}) as typeof body;
    } catch {
      body = {};
    }
    if (typeof body.state === "object" && body.state) this.set(body.state);
    const ok = reply.status >= 200 && reply.status < 300;
    const error = typeof body.error === "string" ? body.error : ok ? "" : `HTTP ${reply.status}`;
    return { status: reply.status, ok: ok && body.ok === true, error };
  }
}

const VOLATILE = new Set(["sessionAgeSeconds", "lastSyncAt", "streamDeckConnected", "streamDeckLastSeenAt", "lastAction", "recentActions", "config"]);

function shown(s: Snapshot): string {
  return JSON.stringify(s, (key, value) => (VOLATILE.has(key) ? (key === "sessionAgeSeconds" ? Boolean(value) : undefined) : value));
}
