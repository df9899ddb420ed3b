// The property inspector in headless Chromium, connected to the fake app as the real app
// connects it, with the plugin behind it reading the real companion.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import url from 'node:url';
import { launchBrowser } from '../../tests/browser/harness.mjs';
import { UUID } from './fake_app.mjs';
import { actionsSince, startPlugin, startWorld, waitFor } from './setup.mjs';

let world;
let browser;
before(async () => {
  world = await startWorld();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await world?.close();
});

async function openInspector(app, context) {
  const page = await browser.newPage();
  const file = path.join(app.folder, 'ui/key.html');
  await page.goto(url.pathToFileURL(file).href);
  const actionInfo = JSON.stringify({ action: app.actions.get(context), context, device: 'DEVICE1',
    payload: { settings: app.settings.get(context), coordinates: { column: 0, row: 0 } } });
  await page.evaluate(([port, uuid, info]) => connectElgatoStreamDeckSocket(port, uuid, 'registerPropertyInspector', '{}', info),
    [app.port, context, actionInfo]);
  app.inspectorAppeared(context);
  return page;
}

const options = (page, selector) => page.locator(`${selector} option`).evaluateAll((os) => os.map((o) => [o.value, o.textContent]));

test('the inspector lists the live units and activity codes, and its choice changes the next press', async () => {
  const app = await startPlugin(world.companion);
  try {
    app.appear('k', 'activity', {});
    const page = await openInspector(app, 'k');
    const world0 = await world.sim.world();
    await waitFor('the units in the list', async () => (await options(page, '#unitId')).length === world0.units.length + 1);
    const units = await options(page, '#unitId');
    assert.deepEqual(units.slice(1).map(([v]) => v), world0.units.map((u) => u.id));
    assert.match(units.find(([v]) => v === 'unit-m7')[1], /M7 · Medic 7/);
    const codes = (await options(page, '#code')).slice(1).map(([v]) => v);
    assert.deepEqual(codes, (await world.companion.state()).activityDefinitions.map((d) => d.code));
    assert.equal(await page.locator('#link').textContent(), 'Connected');
    // Only the activity key's own fields are shown.
    assert.equal(await page.locator('#step').isVisible(), false);
    assert.equal(await page.locator('#code').isVisible(), true);

    const code = codes.find((c) => c !== 'busy');
    await page.selectOption('#unitId', 'unit-m7');
    await page.selectOption('#code', code);
    await waitFor('the settings to reach the app', () => app.settings.get('k')?.code === code && app.settings.get('k')?.unitId === 'unit-m7');
    if (process.env.TELVO_INSPECTOR_SCREENSHOT) {
      await page.setViewportSize({ width: 360, height: 300 });
      await page.screenshot({ path: process.env.TELVO_INSPECTOR_SCREENSHOT });
    }
    await app.waitForFace('k', /M7/);
    const from = (await world.sim.requests()).length;
    const pressed = await app.press('k');
    await app.next((c) => c.event === 'showOk' && c.context === 'k', pressed);
    const sent = await actionsSince(world.sim, from);
    assert.equal(sent.length, 1, JSON.stringify(sent));
    assert.equal(sent[0].path, '/v1/me/units/unit-m7/activity');
    assert.equal(sent[0].body.code, code);

    // The service's address is a global setting; one that is not this machine's is refused.
    await page.fill('#serviceUrl', 'http://192.0.2.1:17891');
    await page.click('#save-service');
    await waitFor('the global setting', () => app.globalSettings.serviceUrl === 'http://192.0.2.1:17891');
    await waitFor('the inspector to show the address in use', async () =>
      (await page.locator('#serviceUrl').inputValue()) === 'http://127.0.0.1:17891');
    await page.close();
  } catch (e) {
    e.message += `\nplugin log:\n${app.log()}`;
    throw e;
  } finally {
    await app.stop();
  }
});

test('the dashboard tells how to add the keys until the plugin runs', async () => {
  const page = await browser.newPage();
  try {
    await page.goto(world.companion.url());
    const line = page.locator('#stream-deck');
    const help = page.locator('#stream-deck-help');
    await waitFor('the first snapshot on the page', async () => (await line.textContent()) !== '');
    if ((await world.companion.state()).streamDeckConnected) await waitFor('the last heartbeat to age', async () => !(await world.companion.state()).streamDeckConnected, 8000);
    await waitFor('NOT DETECTED', async () => (await line.textContent()) === 'Stream Deck plugin: NOT DETECTED');
    assert.match(await help.textContent(), /Add TELVO keys to Stream Deck/);
    const app = await startPlugin(world.companion);
    try {
      await waitFor('CONNECTED', async () => (await line.textContent()) === 'Stream Deck plugin: CONNECTED', 8000);
      assert.equal(await help.textContent(), '');
    } finally {
      await app.stop();
    }
  } finally {
    await page.close();
  }
});
