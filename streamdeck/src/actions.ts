// The plugin's actions: one class per key kind, all drawn by the one keyboard.
import streamDeck, {
  action,
  SingletonAction,
  type DidReceiveSettingsEvent,
  type KeyDownEvent,
  type KeyUpEvent,
  type SendToPluginEvent,
  type WillAppearEvent,
  type WillDisappearEvent,
} from "@elgato/streamdeck";
import type { JsonValue } from "@elgato/utils";
import type { KeySettings, Kind } from "./keys.js";
import type { Keyboard } from "./keyboard.js";
import type { ServiceLink } from "./link.js";
import { LINK_TEXT, linkState } from "./snapshot.js";
import { CURRENT_CALL, TARGETS } from "./targets.js";

type Settings = KeySettings & Record<string, never>;

let keyboard: Keyboard;
let link: ServiceLink;

export function useKeyboard(k: Keyboard, l: ServiceLink): void {
  keyboard = k;
  link = l;
}

// What the property inspector offers: the live service's units and activity codes, and
// the places the plugin knows.
export function catalog(): JsonValue {
  const s = link.snapshot;
  const state = linkState(s);
  return {
    event: "catalog",
    serviceUrl: link.address,
    link: state === "ready" ? "Connected" : LINK_TEXT[state],
    lastError: s?.lastError ?? "",
    units: (s?.units ?? []).map((u) => ({ id: u.id, callsign: u.callsign ?? "", name: u.displayName || u.departmentAbbreviation || "" })),
    activities: (s?.activityDefinitions ?? []).map((d) => ({ code: d.code, label: d.label ?? d.code })),
    targets: [{ target: CURRENT_CALL, label: "Current call", surface: "call" }, ...TARGETS],
  };
}

abstract class TelvoAction extends SingletonAction<Settings> {
  abstract readonly kind: Kind;

  override onWillAppear(ev: WillAppearEvent<Settings>): void {
    if (!ev.action.isKey()) return;
    keyboard.appear(this.kind, ev.action, ev.payload.settings, ev.action.isInMultiAction());
  }

  override onWillDisappear(ev: WillDisappearEvent<Settings>): void {
    keyboard.disappear(ev.action.id);
  }

  override onDidReceiveSettings(ev: DidReceiveSettingsEvent<Settings>): void {
    keyboard.settingsChanged(ev.action.id, ev.payload.settings);
  }

  override onKeyDown(ev: KeyDownEvent<Settings>): void {
    keyboard.keyDown(ev.action.id, ev.payload.settings, ev.payload.isInMultiAction);
  }

  override onKeyUp(ev: KeyUpEvent<Settings>): void {
    keyboard.keyUp(ev.action.id);
  }

  override async onPropertyInspectorDidAppear(): Promise<void> {
    link.pollNow();
    await streamDeck.ui.sendToPropertyInspector(catalog());
  }

  override async onSendToPlugin(ev: SendToPluginEvent<JsonValue, Settings>): Promise<void> {
    const request = (ev.payload as { request?: string } | null)?.request;
    if (request === "catalog") await streamDeck.ui.sendToPropertyInspector(catalog());
    else if (request === "openDashboard") await streamDeck.system.openUrl(link.address + "/");
  }
}

@action({ UUID: "com.telvo.companion.availability" })
export class Availability extends TelvoAction {
  readonly kind = "availability";
}

@action({ UUID: "com.telvo.companion.activity" })
export class Activity extends TelvoAction {
  readonly kind = "activity";
}

@action({ UUID: "com.telvo.companion.call" })
export class Call extends TelvoAction {
  readonly kind = "call";
}

@action({ UUID: "com.telvo.companion.emergency" })
export class Emergency extends TelvoAction {
  readonly kind = "emergency";
}

@action({ UUID: "com.telvo.companion.open" })
export class Open extends TelvoAction {
  readonly kind = "open";
}

@action({ UUID: "com.telvo.companion.refresh" })
export class Refresh extends TelvoAction {
  readonly kind = "refresh";
}

// Shows the link and the selected unit; a press opens the dashboard.
@action({ UUID: "com.telvo.companion.status" })
export class Status extends TelvoAction {
  readonly kind = "status";

  override onKeyDown(): Promise<void> {
    return streamDeck.system.openUrl(link.address + "/");
  }
}
