// The service publishes no list of navigation targets, so the plugin carries them.
export type Target = { target: string; label: string; surface: "mdt" | "cad" };

const MDT: [string, string][] = [
  ["dispatch", "Dispatch"],
  ["person", "Person"],
  ["vehicle", "Vehicle"],
  ["firearm", "Firearm"],
  ["reports", "Reports"],
  ["messages", "Messages"],
  ["call-log", "Call log"],
  ["call-history", "Call history"],
  ["status", "Status"],
  ["map", "Map"],
  ["utilities", "Utilities"],
];

// "mdt" is the same place as "dispatch", and "cad" the same as "cad-overview": one entry each.
const CAD: [string, string][] = [
  ["cad-overview", "Overview"],
  ["cad-dispatch", "Dispatch"],
  ["cad-map", "Live map"],
  ["cad-records", "Records"],
  ["cad-bolos", "BOLOs"],
  ["cad-warrants", "Warrants"],
  ["cad-reports", "Reports"],
  ["cad-fireems", "Fire / EMS"],
  ["cad-judicial", "Judicial"],
  ["cad-parole", "Parole"],
];

export const TARGETS: Target[] = [
  ...MDT.map(([target, label]) => ({ target, label, surface: "mdt" as const })),
  ...CAD.map(([target, label]) => ({ target, label, surface: "cad" as const })),
];

// The key for the current call: sent as call.open, not nav.open.
export const CURRENT_CALL = "current-call";

export function targetLabel(target: string): string {
  if (target === CURRENT_CALL) return "Current call";
  const t = target.trim().toLowerCase();
  if (t === "mdt") return "MDT Dispatch";
  if (t === "cad") return "CAD Overview";
  const found = TARGETS.find((x) => x.target === t);
  if (!found) return target;
  return `${found.surface.toUpperCase()} ${found.label}`;
}
