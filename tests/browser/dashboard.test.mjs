// The dashboard page in headless Chromium against the real companion and the CAD simulator:
// what a user sees on it, and what its controls do.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { after, before, describe, test } from 'node:test';
import {
  clickThroughDialog, colour, colours, dashboardTest, launchBrowser, recordTexts, text, waitFor, waitForText,
} from './harness.mjs';

const unit = (id, callsign, more = {}) => ({
  id, callsign, displayName: '', status: 'available', statusDisplay: 'Available',
  department: 'Metro Police', departmentAbbreviation: 'MPD', departmentType: 'law_enforcement',
  currentCallId: '', emergencyState: '', ...more,
});

const assignment = (callId, more = {}) => ({
  id: `a-${callId}`, callId, number: '', callNumber: '', type: '', priority: 0, status: 'dispatched',
  locationText: '', address: '', assignmentStatus: 'assigned', ...more,
});

const definitions = (...codes) => codes.map((code) => ({ code, label: '' }));

// A small evening shift: the world shown on the screenshot.
const shift = {
  units: [
    unit('u-1a12', '1A12', { displayName: 'Adam 12', status: 'en_route', currentCallId: 'c-1001' }),
    unit('u-m7', 'M7', { displayName: 'Medic 7', department: 'County EMS', departmentAbbreviation: 'CEMS',
      departmentType: 'ems' }),
    unit('u-e3', 'E3', { displayName: '', department: 'City Fire', departmentAbbreviation: 'CFD',
      departmentType: 'fire' }),
  ],
  assignments: [
    assignment('c-1001', { number: '26-004211', callNumber: '4211', type: 'Traffic Collision', priority: 1,
      locationText: 'Main St & 3rd Ave', address: '300 Main St' }),
    assignment('c-1002', { number: '26-004215', type: 'Welfare Check', priority: 3, address: '18 Elm Rd' }),
  ],
  activityDefinitions: [{ code: 'busy', label: 'Busy' }, { code: 'meal_break', label: 'Meal break' },
    { code: 'training', label: 'Training' }],
  activities: {},
};

// Every line of the page that a snapshot fills, read at one moment.
function lines(page) {
  return page.evaluate(() => {
    const t = (id) => document.getElementById(id).textContent;
    return {
      connection: t('connection'), unit: t('unit'), activity: t('activity'), call: t('call'),
      callDetail: t('call-detail'), support: t('activity-support'), status: t('status'),
      lastAction: t('last-action'), streamDeck: t('stream-deck'),
      browser: [...document.querySelectorAll('#browser .pill')].map((p) => p.textContent),
      browserHint: document.getElementById('browser-hint').hidden ? null : t('browser-hint'),
      busyDisabled: document.getElementById('busy').disabled,
      options: [...document.getElementById('unit-select').options].map((o) => [o.value, o.text]),
    };
  });
}

// Waits until the lines read `expected` (only the keys it names).
async function waitForLines(page, expected) {
  let seen;
  const pick = (all) => Object.fromEntries(Object.keys(expected).map((k) => [k, all[k]]));
  try {
    await waitFor('the page to show the snapshot', async () => {
      seen = pick(await lines(page));
      return JSON.stringify(seen) === JSON.stringify(expected);
    });
  } catch (e) {
    assert.deepEqual(seen, expected, e.message);
  }
}

describe('dashboard', () => {
  let browser;
  before(async () => { browser = await launchBrowser(); });
  after(async () => { await browser?.close(); });

  const withDashboard = (options, body) => dashboardTest(() => browser, options, body);

  test('connection line: waiting, connected, session expired, offline', withDashboard(
    // No poll of its own within the test: after the token is revoked only the failing action
    // talks to the CAD service, so the session shows as expired rather than disconnected.
    { handoff: false, pollIntervalMs: 600000 },
    async ({ companion, sim, page }) => {
      await waitForLines(page, {
        connection: 'WAITING FOR CAD', unit: 'OFF DUTY', activity: 'Activity: CLEAR', call: 'NO ACTIVE CALL',
        callDetail: 'No current assignment', support: 'Activity definitions unavailable for this session',
        status: 'No sync errors.', lastAction: 'Last action: none', streamDeck: 'Stream Deck plugin: NOT DETECTED',
        browser: ['MDT 0', 'CAD 0'], busyDisabled: false, options: [],
      });
      assert.equal(await colour(page, '#connection'), colours.warn);
      assert.equal(await colour(page, '#status'), colours.ok);
      assert.equal(await text(page, '#sync'), '');

      await sim.setWorld(shift);
      await sim.handoff();
      await waitForLines(page, {
        connection: 'CONNECTED', unit: '1A12 · EN ROUTE', activity: 'Activity: CLEAR', call: '26-004211 · P1',
        callDetail: 'Traffic Collision · Main St & 3rd Ave', support: 'Busy activity enabled by community',
        busyDisabled: false,
        options: [['u-1a12', '1A12 · Adam 12'], ['u-m7', 'M7 · Medic 7'], ['u-e3', 'E3 · CFD']],
      });
      assert.equal(await colour(page, '#connection'), colours.ok);
      assert.match(await text(page, '#sync'), /^Last sync \S/);
      assert.equal(await page.locator('#unit-select').inputValue(), 'u-1a12');
      if (process.env.TELVO_SCREENSHOT) await page.screenshot({ path: process.env.TELVO_SCREENSHOT, fullPage: true });

      await sim.revoke();
      const status = await recordTexts(page, '#status');
      await page.getByRole('button', { name: 'ACK CALL', exact: true }).click();
      await waitForText(page, '#connection', 'SESSION EXPIRED');
      assert.equal(await colour(page, '#connection'), colours.bad);
      const failure = 'TELVO API 401: The TELVO session is no longer valid; sign in again and refresh Companion.';
      await waitFor('the action error in the status text', async () => (await status()).includes(failure));
      // Whichever error the status shows now (the action's, or the poll's lastError), it is red.
      assert.equal(await colour(page, '#status'), colours.bad);

      await companion.kill();
      await waitForText(page, '#connection', 'OFFLINE');
      assert.equal(await colour(page, '#connection'), colours.bad);
      assert.equal(await text(page, '#unit'), '1A12 · EN ROUTE');
    }));

  test('unit, activity, call and busy lines follow the CAD world', withDashboard({}, async ({ sim, page }) => {
    await waitForText(page, '#connection', 'CONNECTED');
    const cases = [
      {
        name: 'markup in a callsign, priority 0, activity by code, definitions without busy',
        world: {
          units: [unit('u1', '<b>2B7</b> & co', { status: 'on_scene', currentCallId: 'c9' }),
            unit('u2', 'T&<1', { displayName: 'Tow "A"', departmentAbbreviation: '' })],
          assignments: [assignment('c9', { callNumber: '24-0001', type: 'Traffic stop', address: 'Main St & 3rd' })],
          activityDefinitions: definitions('meal_break', 'training'),
          activities: { u1: { id: 'act1', code: 'meal_break', label: '', availabilityEffect: '', startedAt: null } },
        },
        expect: {
          unit: '<b>2B7</b> & co · ON SCENE', activity: 'Activity: MEAL BREAK', call: '24-0001 · P—',
          callDetail: 'Traffic stop · Main St & 3rd', busyDisabled: true,
          support: 'Busy activity is not enabled by this community',
          options: [['u1', '<b>2B7</b> & co · MPD'], ['u2', 'T&<1 · Tow "A"']],
        },
      },
      {
        name: 'activity label, number before call number, busy code in capitals',
        world: {
          units: [unit('u3', 'M7', { status: 'out_of_service', displayName: 'Medic 7' })],
          assignments: [assignment('c1', { number: 'N-9', callNumber: '99', priority: 2, locationText: 'Dock 4',
            address: '1 Harbour Rd' })],
          activityDefinitions: [{ code: 'BUSY', label: 'Busy' }],
          activities: { u3: { id: 'act2', code: 'busy', label: 'Busy_report writing', availabilityEffect: 'busy',
            startedAt: null } },
        },
        expect: {
          unit: 'M7 · OUT OF SERVICE', activity: 'Activity: BUSY REPORT WRITING', call: 'N-9 · P2',
          callDetail: ' · Dock 4', busyDisabled: false, support: 'Busy activity enabled by community',
          options: [['u3', 'M7 · Medic 7']],
        },
      },
      {
        name: 'nothing at all',
        world: { units: [], assignments: [], activityDefinitions: [], activities: {} },
        expect: {
          unit: 'OFF DUTY', activity: 'Activity: CLEAR', call: 'NO ACTIVE CALL', callDetail: 'No current assignment',
          busyDisabled: true, support: 'Busy activity is not enabled by this community', options: [],
        },
      },
    ];
    for (const c of cases) {
      await sim.setWorld(c.world);
      await waitForLines(page, c.expect).catch((e) => { e.message = `${c.name}: ${e.message}`; throw e; });
    }
  }));

  test('unit selector: a choice selects the unit and is kept while no unit is selected',
    withDashboard({}, async ({ companion, sim, page }) => {
      await sim.setWorld(shift);
      await waitForText(page, '#unit', '1A12 · EN ROUTE');

      await page.locator('#unit-select').selectOption('u-m7');
      await waitForText(page, '#unit', 'M7 · AVAILABLE');
      assert.equal((await (await fetch(companion.url('/v1/config'))).json()).selectedUnitId, 'u-m7');

      // From now on the snapshots carry no selected unit: the choice stays, and a new one too.
      let polls = 0;
      await page.route('**/v1/state', async (route) => {
        const reply = await route.fetch();
        const state = await reply.json();
        delete state.selectedUnit;
        polls++;
        await route.fulfill({ response: reply, json: state });
      });
      await waitForText(page, '#unit', 'OFF DUTY');
      assert.equal(await page.locator('#unit-select').inputValue(), 'u-m7');
      await page.locator('#unit-select').selectOption('u-e3');
      const seen = polls;
      await waitFor('two more polls', () => polls >= seen + 2);
      assert.equal(await page.locator('#unit-select').inputValue(), 'u-e3');
      assert.equal(await text(page, '#unit'), 'OFF DUTY');
    }));

  test('field controls: a refused control shows its error, a done one changes the unit',
    withDashboard({}, async ({ sim, page }) => {
      await sim.setWorld({ ...shift, units: [unit('u1', '3C40')], assignments: [] });
      await waitForText(page, '#unit', '3C40 · AVAILABLE');

      await sim.failNext({ status: 422, error: 'invalid_unit_status', message: 'Status not allowed' });
      const status = await recordTexts(page, '#status');
      await page.getByRole('button', { name: 'OUT OF SERVICE', exact: true }).click();
      const refused = 'TELVO API 422: That availability state is not enabled for this TELVO community.';
      await waitFor('the refusal in the status text', async () => (await status()).includes(refused));
      await waitForText(page, '#last-action', `Last action: DASHBOARD · unit.status · out_of_service · FAILED · ${refused}`);
      assert.equal(await text(page, '#unit'), '3C40 · AVAILABLE');

      const steps = [
        ['OUT OF SERVICE', '#unit', '3C40 · OUT OF SERVICE', 'unit.status · out_of_service',
          { method: 'POST', path: '/v1/me/units/u1/status', body: { status: 'out_of_service' } }],
        ['BUSY ACTIVITY', '#activity', 'Activity: BUSY', 'unit.activity · busy',
          { method: 'POST', path: '/v1/me/units/u1/activity', body: { code: 'busy' } }],
        ['CLEAR ACTIVITY', '#activity', 'Activity: CLEAR', 'unit.activity.clear',
          { method: 'DELETE', path: '/v1/me/units/u1/activity' }],
      ];
      for (const [button, selector, shown, logged, request] of steps) {
        await page.getByRole('button', { name: button, exact: true }).click();
        await waitForText(page, selector, shown);
        await waitForText(page, '#last-action', `Last action: DASHBOARD · ${logged} · SUCCESS`);
        const { method, path, body } = (await sim.requests()).at(-1);
        const parsed = typeof body === 'string' && body !== '' ? JSON.parse(body) : body;
        assert.deepEqual({ method, path, ...(request.body ? { body: parsed } : {}) }, request, button);
      }
    }));

  test('lookups and quick-open buttons open the place in the default browser when no tab listens',
    withDashboard({}, async ({ companion, sim, page }) => {
      await waitForText(page, '#connection', 'CONNECTED');
      const buttons = [
        ['MDT DISPATCH', '/cad/mdt?module=dispatch'],
        ['MDT MAP', '/cad/mdt?module=map'],
        ['REPORTS', '/cad/mdt?module=reports'],
        ['CAD DISPATCH', '/cad?companionSection=Dispatch'],
        ['PERSON LOOKUP', '/cad/mdt?module=person'],
        ['VEHICLE LOOKUP', '/cad/mdt?module=vehicle'],
      ];
      for (const [name, place] of buttons) {
        const before = companion.opened().length;
        await page.getByRole('button', { name, exact: true }).click();
        const opened = await waitFor(`${name} to open the browser`, () => companion.opened()[before]);
        assert.equal(opened, sim.base + place, name);
      }
      await waitForText(page, '#last-action', 'Last action: DASHBOARD · nav.open · SUCCESS');
    }));

  test('browser link: with a session and no linked tab, a line says why navigation opens new pages',
    withDashboard({ handoff: false }, async ({ companion, sim, page }) => {
      const hint = 'No CAD or MDT tab is linked, so navigation opens new pages. ' +
        'When the browser asks, allow the CAD page to reach this computer.';
      await waitForLines(page, { connection: 'WAITING FOR CAD', browserHint: null });
      await sim.handoff();
      await waitForLines(page, { connection: 'CONNECTED', browser: ['MDT 0', 'CAD 0'], browserHint: hint });
      assert.equal(await colour(page, '#browser-hint'), colours.warn);

      // A tab of either surface links the browser; the line comes back when the last one goes.
      for (const surface of ['mdt', 'cad']) {
        const tab = new AbortController();
        const stream = await fetch(companion.url(`/v1/browser/events?surface=${surface}`), { signal: tab.signal });
        await stream.body.getReader().read();
        const pills = surface === 'mdt' ? ['MDT 1', 'CAD 0'] : ['MDT 0', 'CAD 1'];
        await waitForLines(page, { browser: pills, browserHint: null });
        tab.abort();
        await waitForLines(page, { browser: ['MDT 0', 'CAD 0'], browserHint: hint });
      }

      // A session whose synchronisation fails is still a handed-over session.
      await sim.revoke();
      await waitForLines(page, { connection: 'WAITING FOR CAD', browserHint: hint });
    }));

  test('auto-start button alerts the outcome', withDashboard({}, async ({ companion, page }) => {
    const alertAfterClick = () =>
      clickThroughDialog(page, page.getByRole('button', { name: 'INSTALL WINDOWS AUTO-START' }));
    assert.equal(await alertAfterClick(), 'TELVO Companion will start automatically when you sign in to Windows.');
    assert.match(companion.regCalls().at(-1), /^add .* \/v TELVOCompanion /);

    companion.regFailsWith('ERROR: Access is denied.\n');
    assert.equal(await alertAfterClick(), 'reg add failed: exit status 1: ERROR: Access is denied.');
  }));

  // No allowedOrigins of its own: the page on a port other than 17891 is allowed as the
  // service's own origin, at 127.0.0.1 and at localhost alike.
  test('on a moved port every control works from the page served there',
    withDashboard({ config: { allowedOrigins: undefined } }, async ({ companion, sim, page }) => {
      assert.notEqual(companion.port, 17891);
      await sim.setWorld({ ...shift, units: [unit('u1', '3C40', { currentCallId: 'c-1001' }), unit('u2', 'M7')] });
      await waitForText(page, '#unit', '3C40 · AVAILABLE');
      const replies = [];
      page.on('response', (r) => {
        if (r.request().method() === 'POST') replies.push(`${new URL(r.url()).pathname} ${r.status()}`);
      });
      const controls = ['AVAILABLE', 'OUT OF SERVICE', 'BUSY ACTIVITY', 'CLEAR ACTIVITY', 'ACK CALL', 'EN ROUTE',
        'ON SCENE', 'TRANSPORTING', 'AT DESTINATION', 'CLEAR UNIT', 'EMERGENCY', 'CLEAR EMERGENCY', 'PERSON LOOKUP',
        'VEHICLE LOOKUP', 'MDT DISPATCH', 'MDT MAP', 'REPORTS', 'CAD DISPATCH'];
      const logged = [];
      for (const name of controls) {
        const button = page.getByRole('button', { name, exact: true });
        const before = (await companion.state()).recentActions.length;
        await button.click();
        if (name === 'EMERGENCY') await page.getByRole('button', { name: 'CONFIRM EMERGENCY' }).click();
        const entry = await waitFor(`${name} to reach the service`, async () => (await companion.state()).recentActions[before]);
        logged.push(`${name}: ${entry.action} ${entry.source}`);
        // Each control waits for the one before it to finish.
        await waitFor(`${name} to be answered`, () => replies.length === logged.length);
      }
      assert.deepEqual(logged.map((l) => l.split(': ')[0]), controls);
      assert.ok(logged.every((l) => l.endsWith(' dashboard')), logged.join('\n'));

      await page.locator('#unit-select').selectOption('u2');
      await waitForText(page, '#unit', 'M7 · AVAILABLE');
      assert.equal(await clickThroughDialog(page, page.getByRole('button', { name: 'INSTALL WINDOWS AUTO-START' })),
        'TELVO Companion will start automatically when you sign in to Windows.');
      assert.deepEqual(replies.filter((r) => / 403$/.test(r)), []);
      assert.equal(replies.length, controls.length + 2, replies.join('\n'));

      // The same page at localhost.
      const other = await page.context().newPage();
      await other.goto(`http://localhost:${companion.port}/`);
      await waitForText(other, '#unit', 'M7 · AVAILABLE');
      const reply = other.waitForResponse((r) => r.url().endsWith('/v1/actions'));
      await other.getByRole('button', { name: 'OUT OF SERVICE', exact: true }).click();
      assert.equal((await reply).status(), 200);
      await waitForText(other, '#unit', 'M7 · OUT OF SERVICE');
    }));

  test('the page runs under its own policy and cannot be framed', withDashboard({}, async ({ companion, page }) => {
    // The policy allows the inline script and style by their hashes: any violation is a
    // page that no longer matches the hashes computed at build time.
    const violations = [];
    page.on('console', (m) => {
      if (/Content Security Policy/i.test(m.text())) violations.push(m.text());
    });
    await page.reload();
    await waitForText(page, '#connection', 'CONNECTED');
    assert.deepEqual(violations, []);

    // The favicon is the program's own icon, inside the page (it loads nothing else).
    const icon = await page.locator('link[rel="icon"]').getAttribute('href');
    const prefix = 'data:image/svg+xml;base64,';
    assert.ok(icon.startsWith(prefix), icon.slice(0, 40));
    const drawn = await readFile(new URL('../../web/icon.svg', import.meta.url));
    assert.ok(Buffer.from(icon.slice(prefix.length), 'base64').equals(drawn));

    // A page of another origin that frames the dashboard gets no dashboard in the frame.
    const framer = await page.context().newPage();
    try {
      await framer.setContent(`<iframe src="${companion.url()}"></iframe>`);
      await new Promise((resolve) => setTimeout(resolve, 1000));
      const child = framer.frames().find((f) => f !== framer.mainFrame());
      const title = child ? await child.evaluate(() => document.title).catch(() => '') : '';
      assert.notEqual(title, 'TELVO Companion');
    } finally {
      await framer.close();
    }
  }));
});
