// The bundled plugin, started by the fake Stream Deck app, against the real companion and
// CAD simulator.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { performance } from 'node:perf_hooks';
import { after, before, beforeEach, describe, test } from 'node:test';
import { faceFill, faceText } from './fake_app.mjs';
import { actionsSince, countingProxy, sleep, startPlugin, startWorld, waitFor } from './setup.mjs';

const RED = '#f85149';
let world;
let app;

before(async () => { world = await startWorld(); });
after(async () => { await world?.close(); });
beforeEach(async () => { await world.reset(); });

async function withPlugin(fn, extra) {
  app = await startPlugin(world.companion, extra);
  try {
    await fn(app);
  } catch (e) {
    e.message += `\nplugin log:\n${app.log()}`;
    throw e;
  } finally {
    await app.stop();
  }
}

describe('keys act on the simulator', () => {
  test('availability: a press posts the status, shows pending, then OK and the new status', () => withPlugin(async (app) => {
    app.appear('k1', 'availability', { value: 'out_of_service', unitId: 'unit-m7' });
    await app.waitForFace('k1', /M7 AVAILABLE/);
    const from = (await world.sim.requests()).length;
    const pressed = app.keyDown('k1');
    app.keyUp('k1');
    const pending = await app.next((c) => c.event === 'setImage' && c.context === 'k1', pressed);
    assert.match(faceText(pending.payload.image), /SENDING/);
    await app.next((c) => c.event === 'showOk' && c.context === 'k1', pressed);
    await app.waitForFace('k1', /M7 OUT OF SERVICE/);
    const sent = await actionsSince(world.sim, from);
    assert.equal(sent.length, 1, JSON.stringify(sent));
    assert.equal(sent[0].path, '/v1/me/units/unit-m7/status');
    assert.equal(sent[0].body.status, 'out_of_service');
    const last = (await world.companion.state()).lastAction;
    assert.equal(last.source, 'streamdeck');
    assert.equal(last.unitId, 'unit-m7');
  }));

  test('emergency: a short press sends nothing, a held one raises it, the key flashes, clear ends it', () => withPlugin(async (app) => {
    app.appear('raise', 'emergency', { value: 'emergency' });
    app.appear('clear', 'emergency', { value: 'clear' });
    await app.waitForFace('raise', /1A12/);
    const from = (await world.sim.requests()).length;

    app.keyDown('raise');
    await sleep(300);
    app.keyUp('raise');
    await app.waitForFace('raise', /HOLD 1\.5 S TO RAISE/);
    await sleep(1600);
    assert.deepEqual(await actionsSince(world.sim, from), [], 'a short press sent something');
    assert.equal((await world.companion.state()).selectedUnit.emergencyState, '');

    const held = app.keyDown('raise');
    await app.waitForFace('raise', /KEEP HOLDING/);
    await app.next((c) => c.event === 'showOk' && c.context === 'raise', held, 6000);
    app.keyUp('raise');
    const sent = await actionsSince(world.sim, from);
    assert.equal(sent.length, 1, JSON.stringify(sent));
    assert.equal(sent[0].path, '/v1/units/unit-1a12/emergency');
    assert.equal(sent[0].body.state, 'emergency');
    assert.ok(performance.now() - held >= 1500, 'raised before the hold time');

    // Flashing: the face turns from filled red to dark and back while the unit is in emergency.
    const since = performance.now();
    await sleep(1600);
    const fills = app.images('raise', since).map((c) => faceFill(c.payload.image));
    assert.ok(fills.filter((f) => f === RED).length >= 1 && fills.filter((f) => f !== RED).length >= 1, `fills: ${fills}`);

    const cleared = await app.press('clear');
    await app.next((c) => c.event === 'showOk' && c.context === 'clear', cleared);
    const all = await actionsSince(world.sim, from);
    assert.equal(all.at(-1).body.state, 'clear');
    await waitFor('the flashing to stop', async () => {
      const s = performance.now();
      await sleep(1200);
      return app.images('raise', s).length === 0 && faceFill(app.image('raise')) !== RED;
    }, 5000);
  }));

  test('emergency inside a multi-action never raises', () => withPlugin(async (app) => {
    app.appear('m', 'emergency', { value: 'emergency' }, { multi: true });
    await app.waitForFace('m', /1A12/);
    const from = (await world.sim.requests()).length;
    app.keyDown('m');
    await app.waitForFace('m', /HOLD THE KEY ITSELF/);
    await sleep(1800);
    app.keyUp('m');
    assert.deepEqual(await actionsSince(world.sim, from), []);
  }));

  test('a failed action shows the alert and the error on the face', () => withPlugin(async (app) => {
    app.appear('k', 'availability', { value: 'out_of_service', unitId: 'unit-m7' });
    await app.waitForFace('k', /M7/);
    await world.sim.failNext({ status: 422, error: 'unit_locked', message: 'Unit locked by dispatch' });
    const pressed = await app.press('k');
    await app.next((c) => c.event === 'showAlert' && c.context === 'k', pressed, 5000);
    const error = (await world.companion.state()).lastAction.error;
    assert.ok(error, 'the service logged no error');
    await app.waitForFace('k', /CAD 422 UNIT LOCKED BY DISPATCH/, 1000);
    assert.deepEqual(app.marks('k', pressed), ['showAlert']);
    // The error stays for three seconds, then the key shows the unit again.
    const shown = performance.now();
    await app.waitForFace('k', /M7 AVAILABLE/, 5000);
    const stayed = performance.now() - shown;
    assert.ok(stayed > 2500, `the error went after ${stayed} ms`);
  }));

  test('a key naming a unit the snapshot lacks sends nothing and says so', () => withPlugin(async (app) => {
    app.appear('k', 'availability', { value: 'out_of_service', unitId: 'unit-gone' });
    await app.waitForFace('k', /UNIT NOT FOUND/);
    const from = (await world.sim.requests()).length;
    const logged = (await world.companion.state()).recentActions.length;
    const pressed = await app.press('k');
    await app.next((c) => c.event === 'showAlert' && c.context === 'k', pressed);
    await sleep(800);
    assert.deepEqual(await actionsSince(world.sim, from), []);
    assert.equal((await world.companion.state()).recentActions.length, logged, 'the service saw an action');
  }));
});

describe('the link', () => {
  test('offline and back, and a revoked session', () => withPlugin(async (app) => {
    const keys = ['a', 'b', 'c'];
    app.appear('a', 'availability', {});
    app.appear('b', 'call', { step: 'en_route' });
    app.appear('c', 'open', { target: 'cad-map' });
    await app.waitForFace('a', /1A12/);
    await world.companion.restart(async () => {
      for (const k of keys) await app.waitForFace(k, /COMPANION OFFLINE/, 5000);
    });
    await world.sim.handoff();
    await app.waitForFace('a', /1A12 AVAILABLE/, 5000);
    await app.waitForFace('b', /1001/, 5000);
    await app.waitForFace('c', /LIVE MAP/, 5000);

    await world.sim.revoke();
    for (const k of keys) await app.waitForFace(k, /SIGN IN TO CAD/, 5000);
    await world.sim.handoff();
    await app.waitForFace('a', /1A12/, 5000);
  }));

  test('32 keys make one poll per interval', async () => {
    const proxy = await countingProxy(world.companion.origin);
    try {
      await withPlugin(async (app) => {
        for (let i = 0; i < 32; i++) app.appear(`k${i}`, 'availability', { value: 'available' });
        await app.waitForFace('k31', /1A12/);
        const start = proxy.counts.state;
        await sleep(5000);
        const polls = proxy.counts.state - start;
        // 500 ms apart: about ten in five seconds, where one poll per key would be 320.
        assert.ok(polls >= 4 && polls <= 11, `${polls} polls in 5 s`);
        assert.ok(proxy.counts.heartbeat >= 2, `${proxy.counts.heartbeat} heartbeats`);

        for (let i = 0; i < 32; i++) app.disappear(`k${i}`);
        await sleep(600);
        const hidden = proxy.counts.state;
        await sleep(6000);
        assert.ok(proxy.counts.state - hidden <= 2, `${proxy.counts.state - hidden} polls in 6 s with no key shown`);
      }, { globalSettings: { serviceUrl: proxy.origin } });
    } finally {
      await proxy.close();
    }
  });

  test('the status key shows the selected unit and opens the dashboard', () => withPlugin(async (app) => {
    app.appear('s', 'status', {});
    await app.waitForFace('s', /TELVO 1A12 AVAILABLE/);
    const pressed = await app.press('s');
    const open = await app.next((c) => c.event === 'openUrl', pressed);
    assert.equal(open.payload.url, world.companion.origin + '/');
  }));

  test('presence: connected while the plugin runs, gone 6 s after the app closes the socket', () => withPlugin(async (app) => {
    await waitFor('streamDeckConnected', async () => (await world.companion.state()).streamDeckConnected, 5000);
    const exited = once(app.child, 'exit');
    await app.closeSockets();
    const [code] = await Promise.race([exited, sleep(3000).then(() => ['still running'])]);
    assert.equal(code, 0, 'the plugin did not end when its socket closed');
    // A heartbeat already on its way when the socket closed may land a moment later.
    await sleep(6300);
    assert.equal((await world.companion.state()).streamDeckConnected, false);
  }));
});
