// The key's settings page. The app calls connectElgatoStreamDeckSocket; every choice that
// comes from the service (units, activity codes) is asked of the plugin, which reads it.
"use strict";
let socket = null;
let context = "";
let actionUUID = "";
let settings = {};
const $ = (id) => document.getElementById(id);

function send(message) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
}

function saveSettings() {
  send({ event: "setSettings", context, payload: settings });
}

function ask(request) {
  send({ event: "sendToPlugin", action: actionUUID, context, payload: { request } });
}

function option(value, text) {
  const o = document.createElement("option");
  o.value = value;
  o.textContent = text;
  return o;
}

// Keeps the first fixed entry, then the given ones; a saved choice the service no longer
// lists stays visible as such.
function fill(select, entries, saved) {
  const first = select.options[0];
  select.replaceChildren(first);
  for (const [value, text] of entries) select.append(option(value, text));
  if (saved && !entries.some(([v]) => v === saved)) select.append(option(saved, `${saved} (not found)`));
  select.value = saved || "";
}

function showKind() {
  const kind = actionUUID.split(".").pop();
  for (const row of document.querySelectorAll("[data-for]")) row.hidden = !row.dataset.for.split(" ").includes(kind);
}

function showSettings() {
  for (const el of document.querySelectorAll("[data-setting]")) {
    const row = el.closest("[data-for]");
    if (row && row.hidden) continue;
    const v = settings[el.dataset.setting];
    if (el.type === "checkbox") el.checked = v !== false;
    else if (v !== undefined) el.value = v;
  }
  if (settings.holdMs) $("holdSeconds").value = String(settings.holdMs / 1000);
}

function showCatalog(c) {
  $("link").textContent = c.link;
  $("link").className = "value " + (c.link === "Connected" ? "ok" : "warn");
  $("error-row").hidden = !c.lastError;
  $("last-error").textContent = c.lastError || "";
  if (document.activeElement !== $("serviceUrl")) $("serviceUrl").value = c.serviceUrl || "";
  fill($("unitId"), c.units.map((u) => [u.id, u.name ? `${u.callsign} · ${u.name}` : u.callsign || u.id]), settings.unitId);
  fill($("code"), c.activities.map((a) => [a.code, a.label]), settings.code);
  fill($("target"), c.targets.map((t) => [t.target, t.surface === "call" ? t.label : `${t.surface.toUpperCase()} ${t.label}`]), settings.target);
}

for (const el of document.querySelectorAll("[data-setting]")) {
  el.addEventListener("change", () => {
    const v = el.type === "checkbox" ? el.checked : el.value;
    if (v === "" || v === undefined) delete settings[el.dataset.setting];
    else settings[el.dataset.setting] = v;
    saveSettings();
  });
}
$("holdSeconds").addEventListener("change", () => {
  const s = Number($("holdSeconds").value);
  if (Number.isFinite(s) && s >= 0.5 && s <= 10) settings.holdMs = Math.round(s * 1000);
  else delete settings.holdMs;
  saveSettings();
});
$("save-service").addEventListener("click", () => {
  send({ event: "setGlobalSettings", context, payload: { serviceUrl: $("serviceUrl").value.trim() } });
  setTimeout(() => ask("catalog"), 300);
});
$("open-dashboard").addEventListener("click", () => ask("openDashboard"));

// eslint-disable-next-line no-unused-vars
function connectElgatoStreamDeckSocket(port, uuid, registerEvent, info, actionInfo) {
  context = uuid;
  const action = typeof actionInfo === "string" ? JSON.parse(actionInfo) : actionInfo;
  actionUUID = action.action;
  settings = (action.payload && action.payload.settings) || {};
  showKind();
  showSettings();
  socket = new WebSocket(`ws://127.0.0.1:${port}`);
  socket.addEventListener("open", () => {
    send({ event: registerEvent, uuid });
    ask("catalog");
  });
  socket.addEventListener("message", (ev) => {
    const m = JSON.parse(ev.data);
    if (m.event === "didReceiveSettings") {
      settings = m.payload.settings || {};
      showSettings();
    } else if (m.event === "sendToPropertyInspector" && m.payload && m.payload.event === "catalog") {
      showCatalog(m.payload);
    }
  });
  // The lists follow the service while the page is open.
  setInterval(() => ask("catalog"), 3000);
}
