// The parts of the service's /v1/state snapshot that the keys read.
export type Unit = {
  id: string;
  callsign?: string;
  displayName?: string;
  status?: string;
  statusDisplay?: string;
  departmentAbbreviation?: string;
  currentCallId?: string;
  emergencyState?: string;
};
export type Assignment = {
  id: string;
  callId?: string;
  number?: string;
  callNumber?: string;
  assignmentStatus?: string;
  acknowledgedAt?: unknown;
  enrouteAt?: unknown;
  arrivedAt?: unknown;
  transportingAt?: unknown;
  atDestinationAt?: unknown;
};
export type Activity = { code?: string; label?: string };
export type ActivityDefinition = { code: string; label?: string; availabilityEffect?: string };
export type Snapshot = {
  version?: string;
  authenticated?: boolean;
  cadConnected?: boolean;
  sessionAgeSeconds?: number;
  lastError?: string;
  units?: Unit[] | null;
  selectedUnit?: Unit;
  assignments?: Assignment[] | null;
  currentAssignment?: Assignment;
  currentActivity?: Activity;
  activityDefinitions?: ActivityDefinition[] | null;
  activityDefinitionsLoaded?: boolean;
  streamDeckConnected?: boolean;
};

export type LinkState = "offline" | "open-cad" | "sign-in" | "ready";

// The link as the dashboard reads it: no answer, no handoff yet, or a session the CAD
// service no longer accepts.
export function linkState(s: Snapshot | null): LinkState {
  if (!s) return "offline";
  if (s.authenticated) return "ready";
  if (present(s.lastError)) return "sign-in";
  return "open-cad";
}

export const LINK_TEXT: Record<Exclude<LinkState, "ready">, string> = {
  offline: "Companion offline",
  "open-cad": "Open CAD",
  "sign-in": "Sign in to CAD",
};

function present(v: unknown): boolean {
  return typeof v === "string" ? v !== "" : v !== undefined && v !== null && v !== false && v !== 0;
}

// Raised: present and none of "", "none", "clear", whatever the case (the dashboard's rule,
// untrimmed like it).
export function emergencyRaised(state: string | undefined | null): boolean {
  if (typeof state !== "string") return false;
  const s = state.toLowerCase();
  return s !== "" && s !== "none" && s !== "clear";
}

export type UnitPick = { unit?: Unit; problem?: "unit not found" | "no unit" };

// A key that names a unit acts only for that unit: the service would quietly act for the
// selected one instead.
export function pickUnit(s: Snapshot, unitId: string | undefined): UnitPick {
  if (unitId) {
    const unit = (s.units ?? []).find((u) => u.id === unitId);
    return unit ? { unit } : { problem: "unit not found" };
  }
  return s.selectedUnit ? { unit: s.selectedUnit } : { problem: "no unit" };
}

export const STEPS = ["acknowledged", "en_route", "on_scene", "transporting", "at_destination"] as const;
const STEP_TIMES: [string, keyof Assignment][] = [
  ["acknowledged", "acknowledgedAt"],
  ["en_route", "enrouteAt"],
  ["on_scene", "arrivedAt"],
  ["transporting", "transportingAt"],
  ["at_destination", "atDestinationAt"],
];

// The call's current step: its assignmentStatus, else the latest step that has a time.
export function currentStep(a: Assignment | undefined): string {
  if (!a) return "";
  const status = (a.assignmentStatus ?? "").trim().toLowerCase().replace(/[\s-]+/g, "_");
  if (status) return status === "acknowledge" ? "acknowledged" : status;
  let best = "";
  let bestAt = -Infinity;
  for (const [step, key] of STEP_TIMES) {
    const at = timeOf(a[key]);
    if (at !== null && at >= bestAt) {
      best = step;
      bestAt = at;
    }
  }
  return best;
}

function timeOf(v: unknown): number | null {
  if (typeof v === "number" && Number.isFinite(v)) return v < 1e11 ? v * 1000 : v;
  if (typeof v === "string" && v.trim() !== "") {
    const t = Date.parse(v);
    return Number.isNaN(t) ? null : t;
  }
  return null;
}

export function callNumber(a: Assignment): string {
  return a.number || a.callNumber || a.callId || a.id || "CALL";
}

export function words(s: string | undefined): string {
  return (s ?? "").replace(/_/g, " ").trim();
}
