// The dashboard's emergency controls in headless Chromium against the real companion and the
// CAD simulator: EMERGENCY asks again before it sends, and a raised emergency shows in a
// banner. The page's time is Playwright's clock, moved by the test: no test waits 4 s.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { dashboardTest, launchBrowser, text, waitFor, waitForText } from './harness.mjs';

const unit = (more = {}) => ({
  id: 'u1', callsign: '1A12', displayName: 'Adam 12', status: 'available', statusDisplay: 'Available',
  department: 'Metro Police', departmentAbbreviation: 'MPD', departmentType: 'law_enforcement',
  currentCallId: '', emergencyState: '', ...more,
});
const world = (more = {}) => ({ units: [unit(more)], assignments: [], activityDefinitions: [], activities: {} });

// The states of the emergency requests that the simulator received.
async function emergencies(sim) {
  return (await sim.requests()).filter((r) => r.path === '/v1/units/u1/emergency')
    .map((r) => (typeof r.body === 'string' ? JSON.parse(r.body) : r.body).state);
}

const button = (page) => page.locator('#emergency');

// Stops the page's clock a moment ahead, once the page shows the unit: from then on only the
// test moves its time.
async function pauseClock(page) {
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 1000);
}

describe('emergency', () => {
  let browser;
  before(async () => { browser = await launchBrowser(); });
  after(async () => { await browser?.close(); });

  // Each test starts with the page showing u1, its clock stopped.
  const withDashboard = (options, body) => dashboardTest(() => browser, { clock: true, ...options }, async (d) => {
    await d.sim.setWorld(world());
    // The simulator's own world has a 1A12 too: wait for this one.
    await waitFor('the companion to select u1', async () => (await d.companion.state()).selectedUnit?.id === 'u1');
    await waitForText(d.page, '#unit', '1A12 · AVAILABLE');
    await pauseClock(d.page);
    await body(d);
  });

  test('with the mouse: one press arms EMERGENCY for 4 s and sends nothing; a second press within them sends once',
    withDashboard({}, async ({ sim, page }) => {
      await button(page).click();
      assert.equal(await text(page, '#emergency'), 'CONFIRM EMERGENCY');
      await page.clock.runFor(3999);
      assert.equal(await text(page, '#emergency'), 'CONFIRM EMERGENCY');
      await page.clock.runFor(1);
      assert.equal(await text(page, '#emergency'), 'EMERGENCY');
      // Unarmed again: the next press only arms it.
      await button(page).click();
      assert.equal(await text(page, '#emergency'), 'CONFIRM EMERGENCY');
      await page.clock.runFor(4000);
      assert.deepEqual(await emergencies(sim), []);
      assert.equal(await text(page, '#last-action'), 'Last action: none');

      await button(page).click();
      await page.clock.runFor(3000);
      await button(page).click();
      assert.equal(await text(page, '#emergency'), 'EMERGENCY');
      await waitForText(page, '#last-action', 'Last action: DASHBOARD · emergency.activate · emergency · SUCCESS');
      assert.deepEqual(await emergencies(sim), ['emergency']);
      // Nothing is left armed: time going on sends nothing more.
      await page.clock.runFor(5000);
      assert.deepEqual(await emergencies(sim), ['emergency']);
    }));

  test('with the keyboard alone: Enter or Space arms, a key held down does not confirm, a second press sends once',
    withDashboard({}, async ({ sim, page }) => {
      // The skip link comes first and leads to the field controls.
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Skip to field controls');
      await page.keyboard.press('Enter');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'field-controls');
      for (let i = 0; i < 20 && await page.evaluate(() => document.activeElement.id) !== 'emergency'; i++)
        await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'emergency');

      for (const key of ['Enter', ' ']) {
        await page.keyboard.press(key);
        assert.equal(await text(page, '#emergency'), 'CONFIRM EMERGENCY', key);
        await page.clock.runFor(4000);
        assert.equal(await text(page, '#emergency'), 'EMERGENCY', key);
      }
      // Held down, Enter repeats: the repeats are not a second press.
      await page.keyboard.down('Enter');
      await page.keyboard.down('Enter');
      await page.keyboard.down('Enter');
      await page.keyboard.up('Enter');
      assert.equal(await text(page, '#emergency'), 'CONFIRM EMERGENCY');
      await page.clock.runFor(4000);
      assert.deepEqual(await emergencies(sim), []);

      await page.keyboard.press(' ');
      await page.keyboard.press('Enter');
      await waitForText(page, '#last-action', 'Last action: DASHBOARD · emergency.activate · emergency · SUCCESS');
      assert.deepEqual(await emergencies(sim), ['emergency']);
    }));

  test('the banner shows a raised emergency within one poll and goes when it is cleared; CLEAR EMERGENCY is one press',
    withDashboard({}, async ({ companion, sim, page }) => {
      const banner = page.locator('#emergency-banner');
      assert.equal(await banner.isVisible(), false);
      // One poll of the page: the companion has the new state, the page's clock moves one
      // poll interval, and the page shows it without more time passing.
      const onePoll = async (state, shown) => {
        await sim.setWorld(world({ emergencyState: state }));
        await waitFor(`the companion to see ${JSON.stringify(state)}`,
          async () => (await companion.state()).selectedUnit?.emergencyState === state);
        await page.clock.runFor(1500);
        await waitFor(`the banner ${shown ? 'to show' : 'to go'} for ${JSON.stringify(state)}`,
          async () => (await banner.isVisible()) === (shown !== null));
        if (shown !== null) assert.equal(await banner.textContent(), shown, state);
      };
      await onePoll('officer_down', 'EMERGENCY ACTIVE 1A12 · OFFICER DOWN');
      assert.equal(await banner.getAttribute('role'), 'alert');
      await onePoll('None', null);
      await onePoll('Emergency', 'EMERGENCY ACTIVE 1A12 · EMERGENCY');
      await onePoll('CLEAR', null);
      await onePoll('mayday', 'EMERGENCY ACTIVE 1A12 · MAYDAY');

      // The banner stands at the top, across the page.
      const box = await banner.boundingBox();
      const heading = await page.locator('h1').boundingBox();
      assert.ok(box.y < heading.y, 'above the heading');
      assert.ok(box.width > 1000, `across the page: ${box.width} px`);

      await page.getByRole('button', { name: 'CLEAR EMERGENCY', exact: true }).click();
      await waitForText(page, '#last-action', 'Last action: DASHBOARD · emergency.clear · SUCCESS');
      assert.deepEqual((await emergencies(sim)).at(-1), 'clear');
      await waitFor('the banner to go', async () => !(await banner.isVisible()));
    }));
});
