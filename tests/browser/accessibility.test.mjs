// The dashboard as assistive technology and forced colours meet it, in headless Chromium
// against the real companion and the CAD simulator: axe-core's WCAG 2.1 A/AA and
// best-practice rules in the page's main states, its live regions as the accessibility tree
// has them, its focus ring, and its emergency controls under forced colours.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { readFile } from 'node:fs/promises';
import { after, before, describe, test } from 'node:test';
import { dashboardTest, launchBrowser, recordTexts, waitFor, waitForText } from './harness.mjs';

const axeSource = await readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

const unit = (id, callsign, more = {}) => ({
  id, callsign, displayName: 'Adam 12', status: 'en_route', statusDisplay: 'En route',
  department: 'Metro Police', departmentAbbreviation: 'MPD', departmentType: 'law_enforcement',
  currentCallId: '', emergencyState: '', ...more,
});
const shift = {
  units: [unit('u1', '1A12', { currentCallId: 'c1' })],
  assignments: [{ id: 'a-c1', callId: 'c1', number: '26-004211', callNumber: '4211', type: 'Traffic Collision',
    priority: 1, status: 'dispatched', locationText: 'Main St & 3rd Ave', address: '300 Main St',
    assignmentStatus: 'assigned' }],
  activityDefinitions: [{ code: 'busy', label: 'Busy' }],
  activities: {},
};

// axe-core's findings, one line each. It runs through the debugging protocol, which the
// page's own content policy does not govern.
async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axeSource);
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] },
      resultTypes: ['violations'],
    });
    return result.violations.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`);
  });
  return violations;
}

// The accessibility tree's node for an element: its role, name and live-region properties.
async function axNode(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { root } = await cdp.send('DOM.getDocument', { depth: 0 });
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { nodeId, fetchRelatives: false });
    const node = nodes[0];
    const props = Object.fromEntries((node.properties ?? []).map((p) => [p.name, p.value.value]));
    return { role: node.role?.value, live: props.live, atomic: props.atomic, ignored: node.ignored };
  } finally {
    await cdp.detach();
  }
}

// Relative luminance and contrast ratio of two "rgb(r, g, b)" colours.
function contrast(a, b) {
  const lum = (c) => {
    const [r, g, bl] = c.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

describe('accessibility', () => {
  let browser;
  before(async () => { browser = await launchBrowser(); });
  after(async () => { await browser?.close(); });

  const withDashboard = (options, body) => dashboardTest(() => browser, options, body);

  test('axe-core finds nothing: no session, connected with a unit and a call, session ended, a failed control, an emergency',
    withDashboard({ handoff: false }, async ({ sim, page }) => {
      const found = {};
      await waitForText(page, '#connection', 'WAITING FOR CAD');
      found['no session'] = await axeViolations(page);

      await sim.setWorld(shift);
      await sim.handoff();
      await waitForText(page, '#call', '26-004211 · P1');
      await waitForText(page, '#unit', '1A12 · EN ROUTE');
      found['connected with a unit and a call'] = await axeViolations(page);

      await sim.failNext({ status: 422, error: 'invalid_unit_status', message: 'Status not allowed' });
      const status = await recordTexts(page, '#status');
      await page.getByRole('button', { name: 'ACK CALL', exact: true }).click();
      await waitFor('the refusal in the status text', async () => (await status()).some((t) => t.startsWith('TELVO API 422')));
      found['a failed control'] = await axeViolations(page);

      await sim.setWorld({ ...shift, units: [unit('u1', '1A12', { currentCallId: 'c1', emergencyState: 'emergency' })] });
      await waitFor('the banner', () => page.locator('#emergency-banner').isVisible());
      await page.locator('#emergency').click();  // armed: CONFIRM EMERGENCY
      found['an emergency, EMERGENCY armed'] = await axeViolations(page);

      await sim.revoke();
      await waitFor('the session to end', async () => (await page.locator('#status').textContent()).includes('TELVO API 401'));
      found['session ended'] = await axeViolations(page);

      for (const [state, violations] of Object.entries(found)) assert.deepEqual(violations, [], state);
    }));

  test('one h1, a labelled unit selector, live regions for the connection line, the status text and a failed control',
    withDashboard({}, async ({ sim, page }) => {
      await sim.setWorld({ ...shift, units: [unit('u1', '1A12')] });
      await waitForText(page, '#unit', '1A12 · EN ROUTE');
      assert.equal(await page.locator('h1').count(), 1);
      assert.equal(await page.getByRole('heading', { level: 1 }).textContent(), 'TELVO COMPANION v0.1.2');
      const label = page.locator('label[for="unit-select"]');
      assert.ok(await label.isVisible());
      assert.equal(await page.getByLabel(await label.textContent()).evaluate((e) => e.id), 'unit-select');

      assert.deepEqual(await axNode(page, '#connection'), { role: 'status', live: 'polite', atomic: true, ignored: false });
      const statusNode = await axNode(page, '#status');
      assert.equal(statusNode.role, 'status');
      assert.equal(statusNode.live, 'polite');

      await sim.failNext({ status: 422, error: 'invalid_unit_status', message: 'Status not allowed' });
      await page.getByRole('button', { name: 'OUT OF SERVICE', exact: true }).click();
      const refused = 'TELVO API 422: That availability state is not enabled for this TELVO community.';
      await waitFor('the alert', async () => (await page.locator('#control-error').textContent()) === refused);
      const alert = await axNode(page, '#control-error');
      assert.equal(alert.role, 'alert');
      assert.equal(alert.live, 'assertive');
      // Read from the tree: the alert's text is what the control failed with.
      const alerts = (await page.locator('body').ariaSnapshot()).split('\n')
        .map((line) => /^\s*- alert: "?(.*?)"?$/.exec(line)?.[1]).filter(Boolean);
      assert.deepEqual(alerts, [refused]);
      // Hidden until an emergency is raised: nothing for a screen reader to find meanwhile.
      assert.equal((await axNode(page, '#emergency-banner')).ignored, true);
    }));

  test('the focus ring is at least 2 px and stands out from both the card and the button',
    withDashboard({}, async ({ page }) => {
      await waitForText(page, '#connection', 'CONNECTED');
      await page.locator('#unit-select').focus();
      for (let i = 0; i < 30; i++) {
        await page.keyboard.press('Tab');
        if (await page.evaluate(() => document.activeElement.textContent) === 'AVAILABLE') break;
      }
      const ring = await page.evaluate(() => {
        const b = document.activeElement;
        const s = getComputedStyle(b);
        return {
          text: b.textContent, style: s.outlineStyle, width: parseFloat(s.outlineWidth), colour: s.outlineColor,
          button: s.backgroundColor, card: getComputedStyle(b.closest('.card')).backgroundColor,
        };
      });
      assert.equal(ring.text, 'AVAILABLE');
      assert.equal(ring.style, 'solid');
      assert.ok(ring.width >= 2, `${ring.width} px`);
      assert.ok(contrast(ring.colour, ring.card) >= 3, `ring ${ring.colour} on card ${ring.card}`);
      assert.ok(contrast(ring.colour, ring.button) >= 3, `ring ${ring.colour} on button ${ring.button}`);
    }));

  test('under forced colours the emergency buttons and the banner keep a thick border and their words',
    withDashboard({ context: { forcedColors: 'active' } }, async ({ sim, page }) => {
      await sim.setWorld({ ...shift, units: [unit('u1', '1A12', { currentCallId: 'c1', emergencyState: 'officer_down' })] });
      await waitFor('the banner', () => page.locator('#emergency-banner').isVisible());
      assert.ok(await page.evaluate(() => matchMedia('(forced-colors: active)').matches));
      const borders = await page.evaluate(() => {
        const width = (e) => parseFloat(getComputedStyle(e).borderTopWidth);
        const others = [...document.querySelectorAll('button:not(.danger)')].map(width);
        return {
          emergency: width(document.getElementById('emergency')),
          clear: width(document.querySelector('button[data-action="emergency.clear"]')),
          banner: width(document.getElementById('emergency-banner')),
          widestOther: Math.max(...others),
          bannerText: document.getElementById('emergency-banner').textContent,
        };
      });
      assert.ok(borders.emergency > borders.widestOther, JSON.stringify(borders));
      assert.ok(borders.clear > borders.widestOther, JSON.stringify(borders));
      assert.ok(borders.banner > borders.widestOther, JSON.stringify(borders));
      assert.equal(borders.bannerText, 'EMERGENCY ACTIVE 1A12 · OFFICER DOWN');
      // Each status colour keeps a sign of its own beside its words.
      const sign = (selector) => page.locator(selector).evaluate((e) => getComputedStyle(e, '::before').content);
      assert.match(await sign('#connection'), /✓/);
      await page.locator('#emergency').click();  // armed, for the picture
      if (process.env.TELVO_FORCED_COLOURS_SCREENSHOT)
        await page.screenshot({ path: process.env.TELVO_FORCED_COLOURS_SCREENSHOT, fullPage: true });
    }));
});
