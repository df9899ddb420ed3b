// The CAD page at its public https origin, in Chromium, against the real companion: what the
// browser lets such a page do with the service, and what it needs for that. Chromium treats
// the page as a public site (cad_site.mjs), so its requests to the service on loopback are
// local network requests, which it lets through only with the page's local-network-access
// permission. docs/page-developers.md, "The CAD page in the browser", says what these tests show; when the
// browser changes, they fail saying what changed.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, waitFor } from './harness.mjs';
import { CadSite, startSignedIn } from './cad_site.mjs';

// The origin the build allows by default (CTest passes the CMake setting).
const cadOrigin = process.env.TELVO_CAD_ORIGIN || 'https://cad.telvo.example';
const foreignOrigin = 'https://foreign.example';

// What the page's fetches and streams to the service became, from the DevTools protocol:
// one record per request, preflights included, with the headers that went out on the wire
// (none when the browser never sent it), the status, and the browser's error.
async function recordNetwork(context, page) {
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  const byId = new Map();
  const record = (id) => {
    if (!byId.has(id)) byId.set(id, { id });
    return byId.get(id);
  };
  cdp.on('Network.requestWillBeSent', (e) => Object.assign(record(e.requestId), { method: e.request.method, url: e.request.url }));
  cdp.on('Network.requestWillBeSentExtraInfo', (e) => {
    record(e.requestId).sent = Object.fromEntries(Object.entries(e.headers).map(([k, v]) => [k.toLowerCase(), v]));
  });
  cdp.on('Network.responseReceived', (e) => { record(e.requestId).status = e.response.status; });
  // A reply that CORS refuses may come only as this one.
  cdp.on('Network.responseReceivedExtraInfo', (e) => { record(e.requestId).status ??= e.statusCode; });
  cdp.on('Network.loadingFailed', (e) => {
    Object.assign(record(e.requestId), { error: e.errorText, cors: e.corsErrorStatus?.corsError });
  });
  return (prefix) => [...byId.values()].filter((r) => r.url?.startsWith(prefix));
}

const show = (records) => records.map((r) =>
  `${r.method} ${r.url}: ${r.status ?? 'no reply'}${r.error ? `, ${r.error}` : ''}${r.cors ? ` (${r.cors})` : ''}` +
  `${r.sent ? '' : ', never sent'}`).join('\n  ');

// The state of the permission that a page can read, under the name docs/page-developers.md gives it.
const loopbackPermission = (page) => page.evaluate(() =>
  navigator.permissions.query({ name: 'loopback-network' }).then((s) => s.state, (e) => `unknown (${e.message})`));

// A request that the browser has given up on, or that the service has answered.
const ended = (r) => r.error !== undefined || r.status !== undefined;

// Posts a navigation action as another local client would (no Origin).
async function navigate(companion, target) {
  const reply = await fetch(companion.url('/v1/actions'), {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ action: 'nav.open', target, source: 'streamdeck' }),
  });
  const body = await reply.json();
  assert.equal(reply.status, 200, `nav.open ${target}: ${JSON.stringify(body)}`);
}

describe('the CAD page at a public https origin, in Chromium', () => {
  let site;
  let browser;
  let chromium;
  before(async () => {
    site = await CadSite.start(cadOrigin, [foreignOrigin]);
    browser = await launchBrowser(site.chromiumArgs());
    chromium = `Chromium ${browser.version()}`;
  });
  after(async () => {
    await browser?.close();
    await site?.close();
  });

  // Each test gets a companion with the built-in allowed origins and its CAD service at the
  // site, a simulator behind the site whose user has signed in, and pages of its own.
  const withService = (body) => async () => {
    const { companion, sim, close } = await startSignedIn(site);
    const contexts = [];
    try {
      const open = async (origin, { permission }) => {
        const context = await browser.newContext();
        contexts.push(context);
        if (permission) {
          await context.grantPermissions(['local-network-access'], { origin }).catch((e) => {
            throw new Error(`${chromium} no longer takes the local-network-access permission: ${e.message}`);
          });
        }
        const page = await context.newPage();
        const network = await recordNetwork(context, page);
        const console = [];
        page.on('console', (m) => console.push(m.text()));
        await page.goto(`${origin}/cad?companion=${encodeURIComponent(companion.origin)}`);
        const toService = () => network(companion.origin);
        return { page, toService, console };
      };
      await body({ companion, sim, open });
    } catch (e) {
      e.message += `\n--- companion log ---\n${companion.log.text}--- simulator log ---\n${sim.log.text}`;
      throw e;
    } finally {
      for (const c of contexts) await c.close();
      await close();
    }
  };

  const events = (page) => page.evaluate(() => window.companionLink.events);
  const waitForEvent = (page, what, match) => waitFor(what, async () => (await events(page)).find(match));
  // Calls one function of the page's link (cad_page.html): its outcome, or the error text when
  // it failed. A stream comes back as "listening"; how it goes shows in `events`.
  const attempt = (page, call, ...args) => page.evaluate(async ([call, args]) => {
    try {
      const outcome = await window.companionLink[call](...args);
      return outcome instanceof EventSource ? 'listening' : outcome;
    } catch (e) {
      return { failed: String(e) };
    }
  }, [call, args]);

  test('with the local-network-access permission the page hands over its session, gets navigation on its stream and reads the state',
    withService(async ({ companion, sim, open }) => {
      const config = await (await fetch(companion.url('/v1/config'))).json();
      assert.ok(config.allowedOrigins.includes(cadOrigin), `the built-in allowedOrigins ${JSON.stringify(config.allowedOrigins)} lack ${cadOrigin}`);
      const { page, toService, console } = await open(cadOrigin, { permission: true });
      assert.equal(await loopbackPermission(page), 'granted', `${chromium}: the page's loopback-network permission`);

      const handoff = await attempt(page, 'handOff');
      if (handoff.failed) {
        await waitFor('the browser to report how each request ended', () => toService().every(ended)).catch(() => {});
        assert.fail(`${chromium} refused the handoff of a page that holds the local-network-access permission: ` +
          `${handoff.failed}. Either the service's CORS answers changed, or the browser needs something else now ` +
          `(docs/page-developers.md says what it needed):\n  ${show(toService())}\n  console: ${console.join('\n  ')}`);
      }
      assert.deepEqual(handoff, { status: 200, body: { accepted: true, version: '0.1.2' } });
      const preflight = toService().find((r) => r.method === 'OPTIONS' && r.url.endsWith('/v1/auth/handoff'));
      assert.equal(preflight?.status, 204, `the handoff's preflight: ${show(toService())}`);
      assert.equal(preflight.sent?.['access-control-request-private-network'], undefined,
        `${chromium} now asks the service for private network access on its preflight; docs/page-developers.md says it does not`);

      // The service synchronises with the page's session, over https from the CAD origin.
      const { units } = await sim.world();
      const callsigns = units.map((u) => u.callsign);
      await waitFor('the service to synchronise from the CAD origin', async () => {
        const s = await companion.state();
        return s.authenticated && JSON.stringify(s.units?.map((u) => u.callsign)) === JSON.stringify(callsigns);
      });
      const unitsRead = site.forwarded.find((r) => r.method === 'GET' && r.path === '/v1/me/units');
      assert.equal(unitsRead?.authorization, `Bearer ${site.session.accessToken}`, 'the page\'s token on the CAD requests');

      // Until the page listens, the dashboard tells the user why navigation opens new pages.
      const dashboard = await page.context().newPage();
      await dashboard.goto(companion.url());
      const hint = dashboard.locator('#browser-hint');
      await hint.waitFor({ state: 'visible' });

      await attempt(page, 'listen', 'cad', 'cad');
      await waitForEvent(page, 'the stream to open', (e) => e.stream === 'cad')
        .then((e) => assert.deepEqual(e, { stream: 'cad', type: 'ready', data: { surface: 'cad' } }));
      await waitFor('the stream to count in the snapshot', async () => (await companion.state()).browser.cad === 1);
      await hint.waitFor({ state: 'hidden' });

      await navigate(companion, 'cad-dispatch');
      const command = await waitForEvent(page, 'the command', (e) => e.type === 'command');
      assert.equal(command.stream, 'cad');
      assert.equal(command.data.type, 'navigate');
      assert.equal(command.data.target, 'cad-dispatch');
      assert.match(command.data.at, /^\d{4}-\d\d-\d\dT[\d:.]+Z$/);
      assert.deepEqual(companion.opened(), [], 'no browser page opened while the tab listens');

      const state = await attempt(page, 'state');
      assert.equal(state.status, 200, JSON.stringify(state));
      assert.deepEqual(state.body.units.map((u) => u.callsign), callsigns);
      assert.equal(state.body.browser.cad, 1);

      // What the page must not do: each is refused by the browser, after the service's answer.
      const refused = [
        ['a fetch with credentials', 'state', { credentials: 'include' }],
        ['a handoff with a header the service does not list', 'handOff', { headers: { 'X-Requested-With': 'cad' } }],
      ];
      for (const [name, call, init] of refused) {
        const outcome = await attempt(page, call, init);
        assert.ok(outcome.failed, `${chromium} let the page make ${name} (status ${outcome.status}); ` +
          'docs/page-developers.md tells page developers that the browser refuses it');
      }
      await attempt(page, 'listen', 'credentials', 'cad', { withCredentials: true });
      const outcome = await waitForEvent(page, 'the stream with credentials to end', (e) => e.stream === 'credentials');
      assert.deepEqual(outcome, { stream: 'credentials', type: 'error', readyState: 2 },
        `${chromium} let the page hold a stream with credentials; docs/page-developers.md tells page developers that the browser refuses it`);
    }));

  test('without the local-network-access permission the browser blocks every request to the service before it is sent, and navigation opens a new page',
    withService(async ({ companion, open }) => {
      const { page, toService, console } = await open(cadOrigin, { permission: false });
      assert.notEqual(await loopbackPermission(page), 'granted', `${chromium}: the page's loopback-network permission`);
      const handoff = await attempt(page, 'handOff');
      await attempt(page, 'listen', 'cad', 'cad');
      const stream = await waitForEvent(page, 'the stream to end', (e) => e.stream === 'cad');
      const state = await attempt(page, 'state');
      await waitFor('the browser to report how each request ended', () => toService().every(ended));

      const reached = toService().filter((r) => r.sent || r.status !== undefined);
      assert.ok(reached.length === 0, `${chromium} let a public page reach the service without the local-network-access ` +
        'permission: the browser no longer asks the user, or no longer takes the page for public ' +
        `(--ip-address-space-overrides); docs/page-developers.md says a user must allow the CAD page.\n  ${show(toService())}`);
      assert.ok(handoff.failed && state.failed, `the page's requests failed: ${JSON.stringify({ handoff, state })}`);
      assert.deepEqual(stream, { stream: 'cad', type: 'error', readyState: 2 });
      const lna = (r) => r.cors === 'LocalNetworkAccessPermissionDenied' || r.error === 'net::ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS';
      assert.ok(toService().length >= 3 && toService().every(lna), `${chromium} blocks the page's requests for another ` +
        `reason now:\n  ${show(toService())}\n  console: ${console.join('\n  ')}`);

      const s = await companion.state();
      assert.deepEqual([s.cadConnected, s.sessionAgeSeconds, s.browser], [false, undefined, { cad: 0, mdt: 0 }]);
      await navigate(companion, 'cad-dispatch');
      await waitFor('the fallback page to open', () => companion.opened().length > 0);
      assert.deepEqual(companion.opened(), [`${cadOrigin}/cad?companionSection=Dispatch`]);
    }));

  test('a page at a foreign https origin is refused with 403 and receives no command',
    withService(async ({ companion, open }) => {
      // The browser lets this page through, so the refusal is the service's own.
      const { page, toService } = await open(foreignOrigin, { permission: true });
      const handoff = await attempt(page, 'handOff');
      const state = await attempt(page, 'state');
      await attempt(page, 'listen', 'cad', 'cad');
      const stream = await waitForEvent(page, 'the stream to end', (e) => e.stream === 'cad');

      assert.ok(handoff.failed && state.failed, `the service answered the page at ${foreignOrigin}: ` +
        `handoff ${handoff.status ?? handoff.failed}, state ${state.status ?? state.failed}`);
      assert.deepEqual(stream, { stream: 'cad', type: 'error', readyState: 2 });
      await waitFor('the browser to report how each request ended', () => toService().every(ended));
      assert.ok(!toService().some((r) => r.cors === 'LocalNetworkAccessPermissionDenied'), `${chromium} kept the page ` +
        `from the service although it holds the local-network-access permission, so the service's refusal cannot show:\n  ${show(toService())}`);
      // The handoff itself is never sent: its preflight was refused.
      const answers = toService().filter((r) => r.status !== undefined).map((r) => [r.method, new URL(r.url).pathname, r.status]);
      assert.deepEqual(answers.sort(), [
        ['GET', '/v1/browser/events', 403],
        ['GET', '/v1/state', 403],
        ['OPTIONS', '/v1/auth/handoff', 403],
      ], show(toService()));

      await navigate(companion, 'cad-dispatch');
      await waitFor('the fallback page to open', () => companion.opened().length > 0);
      assert.deepEqual(companion.opened(), [`${cadOrigin}/cad?companionSection=Dispatch`]);
      assert.equal((await events(page)).filter((e) => e.type === 'command').length, 0);
      const s = await companion.state();
      assert.deepEqual([s.cadConnected, s.sessionAgeSeconds, s.browser], [false, undefined, { cad: 0, mdt: 0 }]);
    }));
});
