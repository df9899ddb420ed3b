// The measurements bench/streamdeck/run prints, against the goals.
import fs from 'node:fs';
import { performance } from 'node:perf_hooks';
import { FakeApp } from '../../streamdeck/test/fake_app.mjs';
import { startWorld, sleep } from '../../streamdeck/test/setup.mjs';

const PRESSES = Number(process.env.BENCH_PRESSES || 1000);
const IDLE_S = Number(process.env.BENCH_IDLE_SECONDS || 60);
const TICK = 100; // clock ticks per second on Linux

function rssMiB(pid) {
  const kb = Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  return kb / 1024;
}
function cpuTicks(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]); // utime, stime
}
function quantile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

const world = await startWorld({ pollIntervalMs: 1500 });
const app = await FakeApp.start({ globalSettings: { serviceUrl: world.companion.origin } });
try {
  // Fifteen keys of every kind; the one pressed toggles a unit that no call holds.
  const kinds = [['availability', { value: 'toggle', unitId: 'unit-m7' }], ['availability', {}], ['availability', { value: 'busy' }],
    ['activity', { code: 'busy' }], ['call', { step: 'acknowledge' }], ['call', { step: 'en_route' }], ['call', { step: 'on_scene' }],
    ['emergency', { value: 'emergency' }], ['emergency', { value: 'clear' }], ['open', { target: 'cad-map' }],
    ['open', { target: 'current-call' }], ['open', { target: 'dispatch' }], ['refresh', {}], ['status', {}], ['availability', { unitId: 'unit-e3' }]];
  kinds.forEach(([kind, settings], i) => app.appear(`k${i}`, kind, settings));
  await app.waitForFace('k0', /M7/);
  await sleep(10000);
  const idle = rssMiB(app.child.pid);

  const c0 = cpuTicks(app.child.pid);
  const t0 = performance.now();
  await sleep(IDLE_S * 1000);
  const cpu = ((cpuTicks(app.child.pid) - c0) / TICK) / ((performance.now() - t0) / 1000) * 100;

  const pending = [];
  const fresh = [];
  for (let i = 0; i < PRESSES; i++) {
    const at = app.keyDown('k0');
    app.keyUp('k0');
    const first = await app.next((c) => c.event === 'setImage' && c.context === 'k0', at);
    const ok = await app.next((c) => (c.event === 'showOk' || c.event === 'showAlert') && c.context === 'k0', at, 10000);
    if (ok.event !== 'showOk') throw new Error(`press ${i} failed`);
    const face = await app.next((c) => c.event === 'setImage' && c.context === 'k0', ok.at);
    pending.push(first.at - at);
    fresh.push(face.at - at);
    if (app.commands.length > 20000) app.commands.splice(0, app.commands.length - 100);
  }
  await sleep(2000);
  const after = rssMiB(app.child.pid);
  pending.sort((a, b) => a - b);
  fresh.sort((a, b) => a - b);
  const row = (name, value, goal, ok) => console.log(`${name.padEnd(44)} ${value.padEnd(24)} ${goal.padEnd(12)} ${ok ? 'met' : 'MISSED'}`);
  console.log(`${'measure'.padEnd(44)} ${'value'.padEnd(24)} ${'goal'.padEnd(12)}`);
  row(`press to pending face (${PRESSES} presses)`, `median ${pending[PRESSES >> 1].toFixed(2)} ms, p95 ${quantile(pending, 0.95).toFixed(2)} ms`, '< 50 ms', quantile(pending, 0.95) < 50);
  row('press to new face (loopback, simulator)', `median ${fresh[PRESSES >> 1].toFixed(1)} ms, p95 ${quantile(fresh, 0.95).toFixed(1)} ms`, '< 150 ms', quantile(fresh, 0.95) < 150);
  row('plugin resident memory, idle, 15 keys', `${idle.toFixed(1)} MiB`, '< 80 MiB', idle < 80);
  row(`plugin resident memory after ${PRESSES} presses`, `${after.toFixed(1)} MiB`, '< 80 MiB', after < 80);
  row(`plugin CPU, ${IDLE_S} s idle, 15 keys`, `${cpu.toFixed(3)} % of a core`, '< 0.5 %', cpu < 0.5);
} finally {
  await app.stop();
  await world.close();
}
