// The real companion and CAD simulator for the plugin's tests, and a plugin started by the
// fake app against them.
import http from 'node:http';
import { CadSim, Companion, waitFor } from '../../tests/browser/harness.mjs';
import { FakeApp } from './fake_app.mjs';

export { waitFor };

export async function startWorld({ pollIntervalMs = 500 } = {}) {
  const companion = await Companion.start({ pollIntervalMs });
  const sim = await CadSim.start(companion);
  await waitFor('the first synchronisation', async () => (await companion.state()).authenticated);
  const initial = await sim.world();
  return {
    companion, sim, initial,
    async reset() {
      await sim.setWorld(initial);
      await sim.handoff();
      await waitFor('a synchronisation of the reset world', async () => {
        const s = await companion.state();
        return s.authenticated && (s.units ?? []).every((u) => u.emergencyState === '' && u.status === initial.units.find((i) => i.id === u.id).status);
      });
    },
    async close() {
      await sim.close();
      await companion.close();
    },
  };
}

export function startPlugin(companion, extra = {}) {
  return FakeApp.start({ globalSettings: { serviceUrl: companion.origin }, ...extra });
}

// Field actions the simulator received from `from` on.
export async function actionsSince(sim, from) {
  return (await sim.requests()).slice(from);
}

// A proxy in front of the companion that counts the snapshot reads it passes on.
export async function countingProxy(target) {
  const counts = { state: 0, heartbeat: 0, other: 0 };
  const agent = new http.Agent({ keepAlive: true });
  const { hostname, port } = new URL(target);
  const server = http.createServer((req, res) => {
    if (req.url.startsWith('/v1/state')) counts.state++;
    else if (req.url.startsWith('/v1/streamdeck/heartbeat')) counts.heartbeat++;
    else counts.other++;
    const up = http.request({ hostname, port, path: req.url, method: req.method, headers: req.headers, agent }, (r) => {
      res.writeHead(r.statusCode, r.headers);
      r.pipe(res);
    });
    up.on('error', () => { res.writeHead(502); res.end(); });
    req.pipe(up);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    counts,
    close: () => new Promise((r) => { server.closeAllConnections(); server.close(r); agent.destroy(); }),
  };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
