// Every key the app shows, redrawn from the one snapshot, with the pending, alert and
// hold faces a press brings.
import streamDeck, { type KeyAction } from "@elgato/streamdeck";
import { faceImage, type Face } from "./faces.js";
import { DEFAULT_HOLD_MS, keyView, shortError, type KeySettings, type Kind, type KeyView } from "./keys.js";
import type { ServiceLink } from "./link.js";

const ALERT_MS = 3000;
const FLASH_MS = 500;

type Key = {
  kind: Kind;
  settings: KeySettings;
  action: KeyAction;
  inMultiAction: boolean;
  image?: string;
  override?: Face; // a press's face, shown instead of the snapshot's
  overrideTimer?: NodeJS.Timeout;
  flashTimer?: NodeJS.Timeout;
  flashOn?: boolean;
  holdTimer?: NodeJS.Timeout;
  busy?: boolean; // a press of it waits for the service's answer
};

export class Keyboard {
  private keys = new Map<string, Key>();

  constructor(private link: ServiceLink) {
    link.onChange(() => this.redrawAll());
  }

  appear(kind: Kind, action: KeyAction, settings: KeySettings, inMultiAction: boolean): void {
    const key: Key = { kind, action, settings: settings ?? {}, inMultiAction };
    this.keys.set(action.id, key);
    this.link.setVisible(this.keys.size);
    this.redraw(key);
  }

  disappear(id: string): void {
    const key = this.keys.get(id);
    if (!key) return;
    clearTimeout(key.overrideTimer);
    clearInterval(key.flashTimer);
    clearTimeout(key.holdTimer);
    this.keys.delete(id);
    this.link.setVisible(this.keys.size);
  }

  settingsChanged(id: string, settings: KeySettings): void {
    const key = this.keys.get(id);
    if (!key) return;
    key.settings = settings ?? {};
    this.redraw(key);
  }

  private view(key: Key): KeyView {
    return keyView(key.kind, key.settings, this.link.snapshot);
  }

  redrawAll(): void {
    for (const key of this.keys.values()) this.redraw(key);
  }

  private redraw(key: Key): void {
    if (key.override) return this.draw(key, key.override);
    const view = this.view(key);
    if (view.flash && !key.flashTimer) {
      key.flashOn = true;
      key.flashTimer = setInterval(() => {
        key.flashOn = !key.flashOn;
        if (!key.override) this.draw(key, this.flashed(key, this.view(key)));
      }, FLASH_MS);
    } else if (!view.flash && key.flashTimer) {
      clearInterval(key.flashTimer);
      key.flashTimer = undefined;
    }
    this.draw(key, this.flashed(key, view));
  }

  private flashed(key: Key, view: KeyView): Face {
    if (!view.flash) return view.face;
    return { ...view.face, tone: "bad", lit: key.flashOn !== false };
  }

  // Only a face that changed goes to the app.
  private draw(key: Key, face: Face): void {
    const image = faceImage(face);
    if (image === key.image) return;
    key.image = image;
    void key.action.setImage(image).catch(() => undefined);
  }

  private show(key: Key, face: Face, ms: number | null): void {
    clearTimeout(key.overrideTimer);
    key.override = face;
    this.draw(key, face);
    if (ms !== null) {
      key.overrideTimer = setTimeout(() => {
        key.override = undefined;
        this.redraw(key);
      }, ms);
    }
  }

  private release(key: Key): void {
    clearTimeout(key.overrideTimer);
    key.override = undefined;
    this.redraw(key);
  }

  keyDown(id: string, settings: KeySettings | undefined, inMultiAction: boolean): void {
    const key = this.keys.get(id);
    // A second press while the first one's answer is awaited would send the action twice.
    if (!key || key.busy) return;
    if (settings) key.settings = settings;
    const view = this.view(key);
    if (!view.request) {
      void key.action.showAlert().catch(() => undefined);
      this.show(key, { ...view.face, sub: view.why ?? "cannot act", tone: "warn", lit: false }, ALERT_MS);
      return;
    }
    if (view.hold) {
      // A multi-action presses without holding: it never raises an emergency.
      if (inMultiAction || key.inMultiAction) {
        void key.action.showAlert().catch(() => undefined);
        this.show(key, { top: view.face.top, main: "hold the key itself", tone: "warn" }, ALERT_MS);
        return;
      }
      const holdMs = holdTime(key.settings);
      this.show(key, { top: view.face.top, main: "keep holding", sub: `${(holdMs / 1000).toFixed(1)} s`, tone: "bad" }, null);
      clearTimeout(key.holdTimer);
      key.holdTimer = setTimeout(() => {
        key.holdTimer = undefined;
        void this.press(key, this.view(key));
      }, holdMs);
      return;
    }
    void this.press(key, view);
  }

  keyUp(id: string): void {
    const key = this.keys.get(id);
    if (!key || !key.holdTimer) return;
    clearTimeout(key.holdTimer);
    key.holdTimer = undefined;
    const holdMs = holdTime(key.settings);
    this.show(key, { top: "Not sent", main: `hold ${(holdMs / 1000).toFixed(1)} s to raise`, tone: "warn" }, ALERT_MS);
  }

  private async press(key: Key, view: KeyView): Promise<void> {
    if (!view.request) return this.release(key);
    this.show(key, { ...view.face, sub: "sending…", tone: "warn", lit: false }, null);
    key.busy = true;
    const outcome = await this.link.act(view.request).finally(() => (key.busy = false));
    if (!this.keys.has(key.action.id)) return;
    if (outcome.ok) {
      void key.action.showOk().catch(() => undefined);
      this.release(key);
      return;
    }
    this.show(key, { top: view.face.top, main: shortError(outcome.status, outcome.error), tone: "bad" }, ALERT_MS);
    void key.action.showAlert().catch(() => undefined);
    streamDeck.logger.info(`action ${view.request.action} failed with status ${outcome.status}`);
  }

  count(): number {
    return this.keys.size;
  }
}

function holdTime(s: KeySettings): number {
  const ms = Number(s.holdMs);
  return Number.isFinite(ms) && ms >= 500 && ms <= 10000 ? ms : DEFAULT_HOLD_MS;
}
