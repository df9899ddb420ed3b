// What each key shows and what a press of it posts, from its settings and the last snapshot.
import type { Face, Tone } from "./faces.js";
import {
  LINK_TEXT,
  callNumber,
  currentStep,
  emergencyRaised,
  linkState,
  pickUnit,
  words,
  type Snapshot,
  type Unit,
} from "./snapshot.js";
import { CURRENT_CALL, targetLabel } from "./targets.js";

export type Kind = "availability" | "activity" | "call" | "emergency" | "open" | "refresh" | "status";
export const KINDS: Kind[] = ["availability", "activity", "call", "emergency", "open", "refresh", "status"];

export type KeySettings = {
  unitId?: string;
  value?: string; // availability: available | out_of_service | busy | toggle; emergency: a state or clear
  code?: string; // activity
  clearWhenCurrent?: boolean; // activity: a second press clears it (on unless false)
  step?: string; // call: acknowledge | en_route | on_scene | transporting | at_destination | clear
  target?: string; // open
  holdMs?: number; // emergency
};

export type ActionRequest = {
  action: string;
  value?: string;
  target?: string;
  unitId?: string;
  source: "streamdeck";
};

export type KeyView = {
  face: Face;
  request?: ActionRequest; // absent: a press sends nothing
  why?: string; // why a press sends nothing, for the face
  flash?: boolean;
  hold?: boolean; // raising an emergency takes a held press
};

export const DEFAULT_HOLD_MS = 1500;

const AVAILABILITY_LABEL: Record<string, string> = {
  available: "Available",
  out_of_service: "Out of service",
  busy: "Busy",
  toggle: "Availability",
};
const STEP_LABEL: Record<string, string> = {
  acknowledge: "Ack call",
  en_route: "En route",
  on_scene: "On scene",
  transporting: "Transporting",
  at_destination: "At destination",
  clear: "Clear unit",
};
const EMERGENCY_LABEL: Record<string, string> = {
  emergency: "Emergency",
  officer_down: "Officer down",
  mayday: "Mayday",
  clear: "End emergency",
};

export function keyTitle(kind: Kind, s: KeySettings): string {
  switch (kind) {
    case "availability":
      return AVAILABILITY_LABEL[s.value ?? "available"] ?? "Availability";
    case "activity":
      return s.code ? words(s.code) : "Activity";
    case "call":
      return STEP_LABEL[s.step ?? "en_route"] ?? "Call";
    case "emergency":
      return EMERGENCY_LABEL[s.value ?? "emergency"] ?? "Emergency";
    case "open":
      return s.target ? targetLabel(s.target) : "Open";
    case "refresh":
      return "Refresh";
    case "status":
      return "TELVO";
  }
}

function statusTone(status: string | undefined): Tone {
  const s = (status ?? "").toLowerCase();
  if (s === "available") return "ok";
  if (s === "out_of_service") return "bad";
  return s ? "warn" : "dim";
}

function cannot(top: string, main: string, why: string): KeyView {
  return { face: { top, main, tone: "warn" }, why };
}

function withUnit(request: Omit<ActionRequest, "source">, s: KeySettings): ActionRequest {
  const r: ActionRequest = { ...request, source: "streamdeck" };
  if (s.unitId) r.unitId = s.unitId;
  return r;
}

function busyEnabled(snap: Snapshot): boolean | undefined {
  if (!snap.activityDefinitionsLoaded) return undefined;
  return (snap.activityDefinitions ?? []).some((d) => d.code.toLowerCase() === "busy");
}

export function keyView(kind: Kind, s: KeySettings, snap: Snapshot | null): KeyView {
  const top = keyTitle(kind, s);
  const link = linkState(snap);
  if (kind === "status") return statusView(snap);
  if (link !== "ready" || !snap) {
    const text = LINK_TEXT[link as Exclude<typeof link, "ready">];
    return { face: { top, main: text, tone: link === "offline" ? "bad" : "warn" }, why: text };
  }
  if (kind === "refresh") return { face: { top: "CAD", main: "Refresh", tone: "plain" }, request: withUnit({ action: "cad.refresh" }, {}) };
  if (kind === "open") return openView(s, snap);
  const pick = pickUnit(snap, s.unitId);
  if (!pick.unit) return cannot(top, pick.problem === "unit not found" ? "unit not found" : "no unit", pick.problem!);
  const unit = pick.unit;
  switch (kind) {
    case "availability":
      return availabilityView(s, snap, unit);
    case "activity":
      return activityView(s, snap, unit);
    case "call":
      return callView(s, snap, unit);
    case "emergency":
      return emergencyView(s, unit);
  }
}

function statusView(snap: Snapshot | null): KeyView {
  const link = linkState(snap);
  if (link !== "ready" || !snap) {
    const text = LINK_TEXT[link as Exclude<typeof link, "ready">];
    return { face: { top: "TELVO", main: text, tone: link === "offline" ? "bad" : "warn" } };
  }
  const unit = snap.selectedUnit;
  if (!unit) return { face: { top: "TELVO", main: "no unit", sub: "connected", tone: "ok" } };
  return { face: { top: "TELVO", main: unit.callsign || unit.id, sub: words(unit.status) || "connected", tone: "ok" } };
}

function availabilityView(s: KeySettings, snap: Snapshot, unit: Unit): KeyView {
  const callsign = unit.callsign || unit.id;
  const status = (unit.status ?? "").toLowerCase();
  let value = s.value ?? "available";
  if (value === "toggle") value = status === "available" ? "out_of_service" : "available";
  const top = s.value === "toggle" ? `→ ${AVAILABILITY_LABEL[value]}` : AVAILABILITY_LABEL[value] ?? value;
  const face: Face = { top, main: callsign, sub: words(unit.statusDisplay || unit.status) || "—", tone: statusTone(status) };
  if (value === "busy") {
    if (busyEnabled(snap) === false) return { face: { ...face, sub: "busy off", tone: "warn" }, why: "busy not enabled" };
    const lit = (snap.currentActivity?.code ?? "").toLowerCase() === "busy";
    return { face: { ...face, sub: lit ? "busy" : face.sub, tone: lit ? "warn" : face.tone, lit }, request: withUnit({ action: "unit.status", value }, s) };
  }
  // The CAD service refuses availability while the unit is on a call.
  if (unit.currentCallId) return { face: { ...face, sub: "on a call", tone: "warn" }, why: "call holds availability" };
  return { face: { ...face, lit: status === value }, request: withUnit({ action: "unit.status", value }, s) };
}

function activityView(s: KeySettings, snap: Snapshot, unit: Unit): KeyView {
  const code = (s.code ?? "").trim().toLowerCase();
  if (!code) return cannot("Activity", "choose a code", "no activity code");
  const def = (snap.activityDefinitions ?? []).find((d) => d.code === code);
  const label = def?.label || words(code);
  if (snap.activityDefinitionsLoaded && !def) return cannot(unit.callsign || "Activity", label, "not enabled");
  const current = (snap.currentActivity?.code ?? "").toLowerCase() === code;
  const face: Face = { top: unit.callsign || unit.id, main: label, sub: current ? "current" : undefined, tone: current ? "ok" : "plain", lit: current };
  if (current && s.clearWhenCurrent !== false) return { face, request: withUnit({ action: "unit.activity.clear" }, s) };
  return { face, request: withUnit({ action: "unit.activity", value: code }, s) };
}

const PROGRESS = new Set(["en_route", "on_scene", "transporting", "at_destination"]);

function callView(s: KeySettings, snap: Snapshot, unit: Unit): KeyView {
  const step = s.step ?? "en_route";
  const top = STEP_LABEL[step] ?? step;
  const a = snap.currentAssignment;
  if (!a) return { face: { top, main: "no call", tone: "dim" }, why: "no current call" };
  const now = currentStep(a);
  const lit = step === "acknowledge" ? now !== "" : step === now;
  const face: Face = { top, main: callNumber(a), sub: words(now) || "assigned", tone: lit ? "ok" : "plain", lit };
  void unit;
  if (step === "acknowledge") return { face, request: withUnit({ action: "assignment.acknowledge" }, s) };
  if (step === "clear") return { face: { ...face, lit: false }, request: withUnit({ action: "assignment.clear" }, s) };
  if (!PROGRESS.has(step)) return cannot(top, "bad step", "bad step");
  return { face, request: withUnit({ action: "assignment.progress", value: step }, s) };
}

function emergencyView(s: KeySettings, unit: Unit): KeyView {
  const value = s.value ?? "emergency";
  const raised = emergencyRaised(unit.emergencyState);
  const callsign = unit.callsign || unit.id;
  if (value === "clear") {
    return {
      face: { top: "End emergency", main: callsign, sub: raised ? words(unit.emergencyState) : "none", tone: raised ? "bad" : "dim", lit: false },
      request: withUnit({ action: "emergency.clear" }, s),
      flash: raised,
    };
  }
  return {
    face: { top: EMERGENCY_LABEL[value] ?? "Emergency", main: callsign, sub: raised ? words(unit.emergencyState) : "hold", tone: "bad", lit: raised },
    request: withUnit({ action: "emergency.activate", value }, s),
    flash: raised,
    hold: true,
  };
}

function openView(s: KeySettings, snap: Snapshot): KeyView {
  const target = (s.target ?? "").trim();
  if (!target) return cannot("Open", "choose a place", "no target");
  const label = targetLabel(target);
  const [surface, ...rest] = label.split(" ");
  const face: Face = { top: target === CURRENT_CALL ? "Open" : surface, main: target === CURRENT_CALL ? "Call" : rest.join(" ") || label, tone: "plain" };
  if (target === CURRENT_CALL) {
    const a = snap.currentAssignment;
    if (!a) return { face: { ...face, sub: "no call", tone: "dim" }, why: "no current call" };
    return { face: { ...face, sub: callNumber(a) }, request: withUnit({ action: "call.open" }, s) };
  }
  return { face, request: withUnit({ action: "nav.open", target }, s) };
}

// The short form of an error for a key's face, shown for 3 s after a failed press.
export function shortError(status: number, error: string): string {
  if (status === 503) return "not sent: press again";
  if (status === 0) return "Companion offline";
  const e = error.replace(/^TELVO API (\d+):\s*/, "CAD $1 ").replace(/_/g, " ").trim();
  return e.length > 48 ? e.slice(0, 47) + "…" : e || `error ${status}`;
}
