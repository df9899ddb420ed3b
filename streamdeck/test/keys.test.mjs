// What a key shows and posts for a given snapshot, through the bundle's own functions.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { faceText, pluginFolder } from './fake_app.mjs';

const { keyView, faceSvg, shortError } = await import(path.join(pluginFolder(), '..', 'faces.mjs'));
const text = (view) => faceText('data:image/svg+xml;charset=utf8,' + encodeURIComponent(faceSvg(view.face)));

const unit = { id: 'u1', callsign: '1A12', status: 'available', currentCallId: '', emergencyState: '' };
const ready = (extra = {}) => ({ authenticated: true, units: [unit], selectedUnit: unit, activityDefinitionsLoaded: true,
  activityDefinitions: [{ code: 'busy', label: 'Busy' }, { code: 'traffic_stop', label: 'Traffic stop' }], ...extra });
const withUnit = (u) => ready({ units: [{ ...unit, ...u }], selectedUnit: { ...unit, ...u } });

test('an emergency is raised when present and none of "", "none", "clear" in any case', () => {
  const cases = [[undefined, false], ['', false], ['none', false], ['None', false], ['CLEAR', false], ['clear', false],
    ['emergency', true], ['EMERGENCY', true], ['officer_down', true], ['Mayday', true], [' none', true]];
  for (const [state, raised] of cases) {
    const view = keyView('emergency', { value: 'emergency' }, withUnit({ emergencyState: state }));
    assert.equal(Boolean(view.flash), raised, `emergencyState ${JSON.stringify(state)}`);
  }
});

test('the link, read as the dashboard reads it, on every key', () => {
  const cases = [
    [null, 'COMPANION OFFLINE'],
    [{ authenticated: false, cadConnected: false }, 'OPEN CAD'],
    [{ authenticated: false, cadConnected: false, sessionAgeSeconds: 40, lastError: 'TELVO API 401: session_revoked' }, 'SIGN IN TO CAD'],
  ];
  for (const [snap, shown] of cases) {
    for (const kind of ['availability', 'activity', 'call', 'emergency', 'open', 'refresh', 'status']) {
      const view = keyView(kind, { code: 'busy', target: 'map' }, snap);
      assert.match(text(view), new RegExp(shown), `${kind} with ${JSON.stringify(snap)}`);
      assert.equal(view.request, undefined, `${kind} would post while the link is down`);
    }
  }
});

test('keys that cannot act post nothing and say why', () => {
  const cases = [
    ['a unit the snapshot lacks', 'availability', { unitId: 'gone' }, ready(), /UNIT NOT FOUND/],
    ['no unit at all', 'call', {}, ready({ units: null, selectedUnit: undefined }), /NO UNIT/],
    ['a call holds availability', 'availability', { value: 'available' }, withUnit({ currentCallId: 'c1' }), /ON A CALL/],
    ['busy not enabled', 'availability', { value: 'busy' }, ready({ activityDefinitions: [{ code: 'traffic_stop' }] }), /BUSY OFF/],
    ['no current call', 'call', { step: 'on_scene' }, ready(), /NO CALL/],
  ];
  for (const [name, kind, settings, snap, shown] of cases) {
    const view = keyView(kind, settings, snap);
    assert.equal(view.request, undefined, name);
    assert.match(text(view), shown, name);
  }
  // Busy is an activity: a call does not hold it, and unloaded definitions do not refuse it.
  assert.equal(keyView('availability', { value: 'busy' }, withUnit({ currentCallId: 'c1' })).request.value, 'busy');
  assert.ok(keyView('availability', { value: 'busy' }, ready({ activityDefinitionsLoaded: false, activityDefinitions: null })).request);
});

test('what a press posts', () => {
  const current = ready({ currentActivity: { code: 'traffic_stop' }, currentAssignment: { id: 'a1', callId: 'c1', number: '1001', assignmentStatus: 'dispatched' } });
  const cases = [
    ['availability', { value: 'out_of_service', unitId: 'u1' }, ready(), { action: 'unit.status', value: 'out_of_service', unitId: 'u1' }],
    ['availability', { value: 'toggle' }, ready(), { action: 'unit.status', value: 'out_of_service' }],
    ['availability', { value: 'toggle' }, withUnit({ status: 'out_of_service' }), { action: 'unit.status', value: 'available' }],
    ['activity', { code: 'traffic_stop' }, ready(), { action: 'unit.activity', value: 'traffic_stop' }],
    ['activity', { code: 'traffic_stop' }, current, { action: 'unit.activity.clear' }],
    ['activity', { code: 'traffic_stop', clearWhenCurrent: false }, current, { action: 'unit.activity', value: 'traffic_stop' }],
    ['call', { step: 'acknowledge' }, current, { action: 'assignment.acknowledge' }],
    ['call', { step: 'transporting' }, current, { action: 'assignment.progress', value: 'transporting' }],
    ['call', { step: 'clear' }, current, { action: 'assignment.clear' }],
    ['emergency', { value: 'mayday' }, ready(), { action: 'emergency.activate', value: 'mayday' }],
    ['emergency', { value: 'clear' }, ready(), { action: 'emergency.clear' }],
    ['open', { target: 'cad-fireems' }, ready(), { action: 'nav.open', target: 'cad-fireems' }],
    ['open', { target: 'current-call' }, current, { action: 'call.open' }],
    ['refresh', {}, ready(), { action: 'cad.refresh' }],
  ];
  for (const [kind, settings, snap, expected] of cases) {
    assert.deepEqual(keyView(kind, settings, snap).request, { ...expected, source: 'streamdeck' }, `${kind} ${JSON.stringify(settings)}`);
  }
  assert.equal(keyView('emergency', { value: 'emergency' }, ready()).hold, true);
  assert.equal(keyView('emergency', { value: 'clear' }, ready()).hold, undefined);
});

test('the call key lights the current step: assignmentStatus, else the latest step time', () => {
  const times = { id: 'a1', number: '1001', assignmentStatus: '', acknowledgedAt: '2026-05-01T10:00:00Z',
    enrouteAt: '2026-05-01T10:01:00Z', arrivedAt: '2026-05-01T10:09:00Z', transportingAt: null, atDestinationAt: null };
  const cases = [
    [times, { on_scene: true, en_route: false, transporting: false }],
    [{ ...times, assignmentStatus: 'transporting' }, { on_scene: false, transporting: true }],
    [{ ...times, arrivedAt: null }, { en_route: true, on_scene: false }],
  ];
  for (const [assignment, lit] of cases) {
    for (const [step, on] of Object.entries(lit)) {
      const view = keyView('call', { step }, ready({ currentAssignment: assignment }));
      assert.equal(Boolean(view.face.lit), on, `${step} with ${JSON.stringify(assignment)}`);
      assert.match(text(view), /1001/);
    }
  }
});

test('the short form of a failure on the face', () => {
  const cases = [[503, 'worker pool busy', 'not sent: press again'], [0, '', 'Companion offline'],
    [422, 'TELVO API 422: unit_locked', 'CAD 422 unit locked'], [422, 'no active assignment', 'no active assignment'],
    [422, 'x'.repeat(80), 'x'.repeat(47) + '…'], [500, '', 'error 500']];
  for (const [status, error, shown] of cases) assert.equal(shortError(status, error), shown, `${status} ${error}`);
});
