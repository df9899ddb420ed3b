// The plugin's one link to the service: one poll of the snapshot for every key, the
// heartbeat, and the actions the keys post.
import type { Snapshot } from "./snapshot.js";
import type { ActionRequest } from "./keys.js";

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
      const reply = await fetch(this.base + "/v1/state", { signal: AbortSignal.timeout(POLL_TIMEOUT_MS) });
      if (reply.ok) next = (await reply.json()) as Snapshot;
      else await reply.body?.cancel();
    } catch {
      next = null;
    }
    this.polling = false;
    this.set(next);
    if (this.stopped) return;
    if (this.again) {
      this.again = false;
      this.pollNow();
      return;
    }
    this.pollTimer = setTimeout(() => this.pollNow(), this.visible > 0 ? POLL_VISIBLE_MS : POLL_HIDDEN_MS);
  }

  private set(next: Snapshot | null): void {
    this.snapshot = next && typeof next === "object" ? next : null;
    for (const listener of this.listeners) listener();
  }

  private heartbeat(): void {
    if (this.stopped) return;
    fetch(this.base + "/v1/streamdeck/heartbeat", { method: "POST", signal: AbortSignal.timeout(HEARTBEAT_MS) })
      .then((r) => r.body?.cancel())
      .catch(() => undefined);
  }

  // Waits for the service's answer however long the CAD service takes: the service drops
  // an action whose client has gone.
  async act(request: ActionRequest): Promise<ActionOutcome> {
    let reply: Response;
    try {
      reply = await fetch(this.base + "/v1/actions", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(request),
      });
    } catch {
      this.set(null);
      return { status: 0, ok: false, error: "Companion offline" };
    }
    let body: { ok?: boolean; error?: string; state?: Snapshot } = {};
    try {
      body = (await reply.json()) as typeof body;
    } catch {
      body = {};
    }
    if (body && typeof body.state === "object" && body.state) this.set(body.state);
    const error = typeof body?.error === "string" ? body.error : reply.ok ? "" : `HTTP ${reply.status}`;
    return { status: reply.status, ok: reply.ok && body?.ok === true, error };
  }
}
