// Every kind of face the keys can show, drawn by the plugin's own code: for the page of
// faces, and for the benchmark.
import { faceSvg, type Face } from "./faces.js";
import { keyView, shortError, type KeySettings, type Kind } from "./keys.js";
import type { Snapshot } from "./snapshot.js";

export { faceSvg, keyView, shortError };

const unit = { id: "u1", callsign: "1A12", status: "available", statusDisplay: "Available", emergencyState: "" };
const call = { id: "a1", callId: "c1", number: "24-0117", assignmentStatus: "en_route" };
const defs = [
  { code: "busy", label: "Busy" },
  { code: "traffic_stop", label: "Traffic stop" },
];
const ready: Snapshot = {
  authenticated: true,
  units: [unit],
  selectedUnit: unit,
  activityDefinitions: defs,
  activityDefinitionsLoaded: true,
};
const onCall: Snapshot = { ...ready, selectedUnit: { ...unit, status: "dispatched", currentCallId: "c1" }, currentAssignment: call };
const raised: Snapshot = { ...ready, selectedUnit: { ...unit, emergencyState: "EMERGENCY" } };

export type Sample = { name: string; svg: string };

function view(name: string, kind: Kind, s: KeySettings, snap: Snapshot | null): Sample {
  return { name, svg: faceSvg(keyView(kind, s, snap).face) };
}
function face(name: string, f: Face): Sample {
  return { name, svg: faceSvg(f) };
}

export function samples(): Sample[] {
  const base = keyView("availability", { value: "available" }, ready).face;
  return [
    view("offline", "availability", {}, null),
    view("no handoff", "availability", {}, { authenticated: false }),
    view("session ended", "availability", {}, { authenticated: false, sessionAgeSeconds: 30, lastError: "TELVO API 401: session_revoked" }),
    view("unit not found", "availability", { unitId: "nope" }, ready),
    view("no unit", "availability", {}, { ...ready, units: null, selectedUnit: undefined }),
    view("available (current)", "availability", { value: "available" }, ready),
    view("out of service", "availability", { value: "out_of_service" }, ready),
    view("toggle", "availability", { value: "toggle" }, ready),
    view("on a call", "availability", { value: "available" }, onCall),
    view("busy off", "availability", { value: "busy" }, { ...ready, activityDefinitions: [defs[1]] }),
    view("activity", "activity", { code: "traffic_stop" }, ready),
    view("activity current", "activity", { code: "traffic_stop" }, { ...ready, currentActivity: { code: "traffic_stop", label: "Traffic stop" } }),
    view("call step lit", "call", { step: "en_route" }, onCall),
    view("call other step", "call", { step: "on_scene" }, onCall),
    view("no call", "call", { step: "on_scene" }, ready),
    view("emergency hold", "emergency", { value: "emergency" }, ready),
    view("emergency raised", "emergency", { value: "emergency" }, raised),
    face("emergency flash off", { ...keyView("emergency", { value: "emergency" }, raised).face, lit: false }),
    view("clear emergency", "emergency", { value: "clear" }, raised),
    face("keep holding", { top: "Emergency", main: "keep holding", sub: "1.5 s", tone: "bad" }),
    face("short press", { top: "Not sent", main: "hold 1.5 s to raise", tone: "warn" }),
    view("open", "open", { target: "cad-map" }, ready),
    view("open call", "open", { target: "current-call" }, onCall),
    view("refresh", "refresh", {}, ready),
    view("status", "status", {}, ready),
    view("status offline", "status", {}, null),
    face("pending", { ...base, sub: "sending…", tone: "warn", lit: false }),
    face("failed", { top: base.top, main: shortError(422, "TELVO API 422: unit_locked"), tone: "bad" }),
    face("busy service", { top: base.top, main: shortError(503, "busy"), tone: "bad" }),
  ];
}
