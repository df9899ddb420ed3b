import streamDeck from "@elgato/streamdeck";
import { Activity, Availability, Call, Emergency, Open, Refresh, Status, useKeyboard } from "./actions.js";
import { Keyboard } from "./keyboard.js";
import { DEFAULT_SERVICE, ServiceLink, serviceAddress } from "./link.js";

// Nothing personal goes to the SDK's log files: the link's state changes only.
streamDeck.logger.setLevel("info");

const link = new ServiceLink();
const keyboard = new Keyboard(link);
useKeyboard(keyboard, link);

let lastLink = "";
link.onChange(() => {
  const now = link.snapshot ? (link.snapshot.authenticated ? "connected" : "not signed in") : "offline";
  if (now !== lastLink) streamDeck.logger.info(`service link: ${now}`);
  lastLink = now;
});

function useGlobal(settings: { serviceUrl?: unknown } | undefined): void {
  const address = serviceAddress(settings?.serviceUrl);
  if (address === null) streamDeck.logger.warn("service address setting refused: not an http loopback address");
  link.setAddress(address ?? DEFAULT_SERVICE);
}

for (const a of [Availability, Activity, Call, Emergency, Open, Refresh, Status]) streamDeck.actions.registerAction(new a());
streamDeck.settings.onDidReceiveGlobalSettings<{ serviceUrl?: string }>((ev) => useGlobal(ev.settings));

await streamDeck.connect();
// The address comes first, so that the first poll goes to the right service; an app that
// does not answer leaves the default.
type Global = { serviceUrl?: string } | undefined;
const global: Global = await Promise.race([
  streamDeck.settings.getGlobalSettings<{ serviceUrl?: string }>().catch((): Global => undefined),
  new Promise<Global>((resolve) => setTimeout(() => resolve(undefined), 1000)),
]);
useGlobal(global);
link.start();
