// CAD and MDT pages on the client kit (web/client/companion-link.js) at the CAD origin, many
// tabs in one Chromium, against the real companion. A browser keeps at most six HTTP/1.1
// connections to one host; a stream per tab would take them all. With the kit the tabs of
// each surface share one stream, a command reaches one tab, and the stream survives its
// tab closing and the service restarting. The last test shows the freeze without the kit.
//
// Focus: Playwright tells every page it has focus (all of them report document.hasFocus()
// and none gets focus or blur events). Each page here has that emulation turned off through
// the DevTools protocol; then page.bringToFront() moves the real focus, with focus and blur
// events, as a click on a tab would. Every headless page stays "visible".
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, waitFor } from './harness.mjs';
import { CadSite, startSignedIn } from './cad_site.mjs';

const cadOrigin = process.env.TELVO_CAD_ORIGIN || 'https://cad.telvo.example';

// Posts a navigation action as a Stream Deck key would (no Origin).
async function navigate(companion, target) {
  const reply = await fetch(companion.url('/v1/actions'), {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ action: 'nav.open', target, source: 'streamdeck' }),
  });
  const body = await reply.json();
  assert.equal(reply.status, 200, `nav.open ${target}: ${JSON.stringify(body)}`);
}

const counts = async (companion) => (await companion.state()).browser;
const kit = (page, call, ...args) => page.evaluate(([call, args]) => window.kit[call](...args), [call, args]);

describe('CAD and MDT pages on the client kit, in Chromium', () => {
  let site;
  let browser;
  before(async () => {
    site = await CadSite.start(cadOrigin);
    browser = await launchBrowser(site.chromiumArgs());
  });
  after(async () => {
    await browser?.close();
    await site?.close();
  });

  // A signed-in service and a browser profile that holds the local-network-access permission
  // for the CAD origin (unless told otherwise); `open` adds a tab on a page of the site (`/kit` by default).
  const withTabs = (body, { permission = true } = {}) => async (t) => {
    const service = await startSignedIn(site);
    const context = await browser.newContext();
    try {
      if (permission) await context.grantPermissions(['local-network-access'], { origin: cadOrigin });
      let opened = 0;
      const open = async (surface, { path = '/kit', init } = {}) => {
        const page = await context.newPage();
        page.label = `tab ${++opened} (${surface ?? 'no kit'})`; // for the messages
        const cdp = await context.newCDPSession(page);
        await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: false });
        if (init) await page.addInitScript(init);
        const query = new URLSearchParams({ companion: service.companion.origin });
        if (surface) query.set('surface', surface);
        await page.goto(`${cadOrigin}${path}?${query}`);
        return page;
      };
      await body({ ...service, open, context, t });
    } catch (e) {
      e.message += `\n--- companion log ---\n${service.companion.log.text}`;
      throw e;
    } finally {
      await context.close();
      await service.close();
    }
  };

  // Which of `pages` hold the stream, once every one of them is linked.
  const linked = async (pages) => {
    const statuses = await waitFor('every tab to link', async () => {
      const s = await Promise.all(pages.map((p) => kit(p, 'status')));
      return s.every((x) => x.connected) && s;
    });
    return pages.filter((_, i) => statuses[i].leader);
  };

  // Sends a command and waits until a tab has it; then gives the tabs it reached (their
  // labels), a tab once per copy, after the leader has had the time to name a second tab.
  // `meanwhile` runs right after the command went out; closed tabs do not count.
  const sendAndCollect = async (companion, target, tabs, meanwhile = async () => {}) => {
    const pages = tabs.filter((p) => !p.isClosed());
    const before = new Map(await Promise.all(pages.map(async (p) => [p, (await kit(p, 'commands')).length])));
    await navigate(companion, target);
    await meanwhile();
    const got = async () => (await Promise.all(pages.filter((p) => !p.isClosed()).map(async (p) =>
      (await kit(p, 'commands')).slice(before.get(p)).filter((c) => c.target === target).map(() => p.label)))).flat();
    await waitFor(`a tab to get ${target}`, async () => (await got()).length > 0);
    await new Promise((r) => setTimeout(r, 1200)); // beyond the kit's wait for a confirmation
    return got();
  };

  test('ten tabs share one stream per surface; each command reaches the focused tab only; the stream moves when its tab goes and comes back after a restart',
    withTabs(async ({ companion, open, t }) => {
      const cad = [];
      const mdt = [];
      for (let i = 0; i < 5; i++) {
        cad.push(await open('cad'));
        mdt.push(await open('mdt'));
      }
      const all = [...cad, ...mdt];
      const [cadLeader] = await linked(cad);
      const [mdtLeader] = await linked(mdt);
      assert.ok(cadLeader && mdtLeader, 'a tab of each surface holds the stream');
      assert.deepEqual(await counts(companion), { cad: 1, mdt: 1 }, 'the service counts one stream per surface');

      // With all ten open, a handoff and a state read from any tab are answered at once.
      const times = [];
      for (const page of all) {
        const handoff = await kit(page, 'handOff');
        const state = await kit(page, 'state');
        assert.deepEqual(handoff.ok, { accepted: true, version: '0.1.2' }, JSON.stringify(handoff));
        assert.deepEqual(state.ok?.browser, { cad: 1, mdt: 1 }, JSON.stringify(state));
        times.push(handoff.ms, state.ms);
      }
      t.diagnostic(`handoff and state from 10 tabs: slowest ${Math.max(...times).toFixed(1)} ms`);
      assert.ok(times.every((ms) => ms < 1000), `a handoff or state read took a second or more: ${times}`);

      // The command goes to the focused tab; MDT's goes to the MDT tab focused last.
      const mdtFocus = mdt.find((p) => p !== mdtLeader);
      let cadFocus = cad.find((p) => p !== cadLeader);
      await mdtFocus.bringToFront();
      await cadFocus.bringToFront();
      assert.deepEqual(await sendAndCollect(companion, 'cad-dispatch', all), [cadFocus.label], 'cad-dispatch reached the focused CAD tab alone');
      assert.deepEqual(await sendAndCollect(companion, 'map', all), [mdtFocus.label], 'map reached the MDT tab focused last alone');
      // The leader takes what is for itself.
      await cadLeader.bringToFront();
      assert.deepEqual(await sendAndCollect(companion, 'cad-map', all), [cadLeader.label]);
      cadFocus = cad.find((p) => p !== cadLeader && p !== cadFocus);
      await cadFocus.bringToFront();

      // The CAD leader closes and the MDT leader navigates away: others take over.
      const gone = Date.now();
      await Promise.all([cadLeader.close(), mdtLeader.goto(`${cadOrigin}/cad`)]);
      const left = [...cad.filter((p) => p !== cadLeader), ...mdt.filter((p) => p !== mdtLeader)];
      const leftCad = left.filter((p) => cad.includes(p));
      const leftMdt = left.filter((p) => mdt.includes(p));
      const [newCad, newMdt] = await waitFor('other tabs to take the streams over', async () => {
        const s = await Promise.all(left.map((p) => kit(p, 'status')));
        const leaders = left.filter((_, i) => s[i].leader && s[i].connected);
        return leaders.length === 2 && leaders;
      });
      const takeover = Date.now() - gone;
      t.diagnostic(`streams taken over ${takeover} ms after their tabs went`);
      assert.ok(takeover < 1000, `the takeover took ${takeover} ms`);
      assert.ok(leftCad.includes(newCad) && leftMdt.includes(newMdt));
      await waitFor('the service to count the new streams', async () => JSON.stringify(await counts(companion)) === '{"cad":1,"mdt":1}');
      assert.deepEqual(await sendAndCollect(companion, 'cad-records', left), [cadFocus.label]);
      assert.deepEqual(await sendAndCollect(companion, 'person', left), [mdtFocus.label]);
      assert.deepEqual(companion.opened(), [], 'no browser page opened while tabs listen');

      // The service restarts. A handoff made while it is down is retried until it is back;
      // the streams and the session come back by themselves.
      const handingOff = leftCad.find((p) => p !== newCad);
      const handoffs = async (page = handingOff) =>
        (await kit(page, 'requests')).filter(([m, url]) => m === 'POST' && url.endsWith('/v1/auth/handoff')).length;
      const handoffsBefore = await handoffs();
      const leadersBefore = [await handoffs(newCad), await handoffs(newMdt)];
      let pending;
      let attemptsWhileDown;
      const up = await companion.restart(async () => {
        await waitFor('the tabs to notice', async () => !(await kit(newCad, 'status')).connected);
        pending = kit(handingOff, 'handOff');
        await new Promise((r) => setTimeout(r, 1200));
        attemptsWhileDown = (await handoffs()) - handoffsBefore;
      });
      await linked(leftCad);
      await linked(leftMdt);
      const back = Date.now() - up;
      t.diagnostic(`streams working again ${back} ms after the service answered`);
      // The browser's own retry, every 3 s from the break, would come 1.5 s or more after.
      assert.ok(back < 1000, `the streams came back ${back} ms after the restart`);
      assert.deepEqual(await counts(companion), { cad: 1, mdt: 1 });
      const retried = await pending;
      assert.deepEqual(retried.ok, { accepted: true, version: '0.1.2' }, `the handoff made while the service was down: ${JSON.stringify(retried)}`);
      assert.ok(attemptsWhileDown >= 2, `the handoff was tried ${attemptsWhileDown} times while the service was down`);
      await waitFor('each leader to hand the session over again', async () =>
        (await handoffs(newCad)) > leadersBefore[0] && (await handoffs(newMdt)) > leadersBefore[1]);
      await waitFor('the service to have the session again', async () => (await companion.state()).authenticated);
      assert.deepEqual(await sendAndCollect(companion, 'cad-bolos', left), [cadFocus.label]);

      // A refused handoff is not retried; the service's message comes back.
      const sentBefore = await handoffs();
      const refused = await kit(handingOff, 'handOff', { apiBaseUrl: cadOrigin, accessToken: 'short' });
      assert.deepEqual([refused.status, refused.failed], [422, 'accessToken is required']);
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(await handoffs(), sentBefore + 1, 'the refused handoff was sent once');

      // close() in every tab: no stream is left.
      for (const p of left) await kit(p, 'close');
      await waitFor('the streams to end', async () => JSON.stringify(await counts(companion)) === '{"cad":0,"mdt":0}');
    }));

  test('a command named to a tab that goes without taking it reaches the tab focused before',
    withTabs(async ({ companion, open }) => {
      const pages = [];
      for (let i = 0; i < 4; i++) pages.push(await open('cad'));
      const [leader] = await linked(pages);
      const [next, ...going] = pages.filter((p) => p !== leader);
      // The tab closes as the command comes (it says goodbye), or vanishes (it does not).
      for (const [how, mute, target] of [['closes', false, 'cad-reports'], ['vanishes', true, 'cad-judicial']]) {
        const tab = going.shift();
        await next.bringToFront();
        await tab.bringToFront();
        await kit(tab, 'deafen', mute);
        assert.deepEqual(await sendAndCollect(companion, target, pages, async () => {
          await new Promise((r) => setTimeout(r, 200));
          await tab.close();
        }), [next.label], `when the named tab ${how}`);
      }
      assert.deepEqual(companion.opened(), []);
    }));

  test('without Web Locks or BroadcastChannel each tab holds a stream of its own and runs every command',
    withTabs(async ({ companion, open }) => {
      const missing = {
        'Web Locks': 'Object.defineProperty(Navigator.prototype, "locks", { get: () => undefined, configurable: true });',
        BroadcastChannel: 'delete window.BroadcastChannel;',
      };
      for (const [name, init] of Object.entries(missing)) {
        const pages = [await open('cad', { init }), await open('cad', { init })];
        await linked(pages);
        for (const p of pages) assert.deepEqual(await kit(p, 'status'), { connected: true, leader: true, shared: false }, name);
        assert.equal((await counts(companion)).cad, 2, `without ${name}, a stream per tab`);
        assert.deepEqual(await sendAndCollect(companion, 'cad-warrants', pages), pages.map((p) => p.label), `without ${name}, every tab runs the command`);
        for (const p of pages) await p.close();
        await waitFor('the streams to end', async () => (await counts(companion)).cad === 0);
      }
    }));

  test('a tab that the browser keeps from the service links as soon as the permission is given',
    withTabs(async ({ companion, open, context }) => {
      const page = await open('cad');
      await new Promise((r) => setTimeout(r, 1000));
      assert.deepEqual(await kit(page, 'status'), { connected: false, leader: true, shared: true });
      assert.equal((await counts(companion)).cad, 0);
      await context.grantPermissions(['local-network-access'], { origin: cadOrigin });
      await linked([page]);
      assert.equal((await counts(companion)).cad, 1);
    }, { permission: false }));

  test('the example page links its tabs and shows a command in the focused one',
    withTabs(async ({ companion, open }) => {
      const pages = [await open('cad', { path: '/client/example.html' }), await open('cad', { path: '/client/example.html' })];
      await pages[0].bringToFront();
      const statuses = await waitFor('both tabs to link', async () => {
        const s = await Promise.all(pages.map((p) => p.locator('#status').textContent()));
        return s.every((x) => x.startsWith('linked')) && s;
      });
      assert.deepEqual(statuses.sort(), ['linked', 'linked (this tab holds the stream)']);
      await navigate(companion, 'cad-warrants');
      await pages[0].locator('#commands li').waitFor();
      assert.deepEqual(await pages[0].locator('#commands li').allTextContents(), ['navigate cad-warrants']);
      assert.equal(await pages[1].locator('#commands li').count(), 0);
    }));

  // The negative control: pages as the plain example of docs/page-developers.md builds them, one stream per tab.
  test('without the kit, seven tabs with a stream each: the seventh stream never opens and the browser\'s requests to the service wait',
    withTabs(async ({ companion, open, t }) => {
      const pages = [];
      for (let i = 0; i < 7; i++) {
        const page = await open(undefined, { path: '/cad' });
        await page.evaluate(() => window.companionLink.listen('cad', 'cad'));
        pages.push(page);
      }
      await waitFor('six streams to open', async () => (await counts(companion)).cad === 6);
      const outcome = await pages[0].evaluate(async () => {
        const within = (promise, ms) => Promise.race([promise.then((r) => r.status, (e) => String(e)),
          new Promise((resolve) => setTimeout(() => resolve(`no answer after ${ms} ms`), ms))]);
        const [state, handoff] = await Promise.all([within(window.companionLink.state(), 4000), within(window.companionLink.handOff(), 4000)]);
        return { state, handoff };
      });
      const opened = await Promise.all(pages.map((p) => p.evaluate(() => window.companionLink.events.some((e) => e.type === 'ready'))));
      t.diagnostic(`without the kit: streams open ${opened.filter(Boolean).length} of 7, state read: ${outcome.state}, handoff: ${outcome.handoff}`);
      assert.deepEqual(outcome, { state: 'no answer after 4000 ms', handoff: 'no answer after 4000 ms' },
        'Chromium answered a page that holds six streams: it no longer limits a host to six connections, and the kit may be no longer needed');
      assert.deepEqual(opened, [true, true, true, true, true, true, false]);
      assert.equal((await counts(companion)).cad, 6, 'the service saw the seventh stream');
      // The service itself answers everyone else meanwhile: the wait is in the browser.
      assert.equal((await fetch(companion.url('/v1/health'))).status, 200);
    }));
});

