// A stand-in for the Stream Deck app: a WebSocket server that starts the bundled plugin as
// the app does (same arguments, same working directory), speaks the app's side of the
// protocol, and records every command the plugin sends with the time it came.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { WebSocketServer } from 'ws';

export const UUID = 'com.telvo.companion';
export const DEVICE = 'DEVICE1';
const PLUGIN_UUID = UUID;

export function pluginFolder() {
  const dir = process.env.TELVO_STREAMDECK_PLUGIN ||
    path.resolve(import.meta.dirname, '../../build/streamdeck/com.telvo.companion.sdPlugin');
  if (!fs.existsSync(path.join(dir, 'bin/plugin.js'))) throw new Error(`no built plugin in ${dir}: run node streamdeck/build.mjs`);
  return dir;
}

// The text a face shows, from its SVG data URL.
export function faceText(image) {
  if (typeof image !== 'string') return '';
  const svg = decodeURIComponent(image.replace(/^data:image\/svg\+xml;charset=utf8,/, ''));
  const texts = [...svg.matchAll(/<text[^>]*>([^<]*)<\/text>/g)].map((m) => m[1].replace(/&#(\d+);/g, (_, c) => String.fromCharCode(c)));
  return texts.join(' ');
}

// Whether the face is filled (lit), and in which colour.
export function faceFill(image) {
  const svg = decodeURIComponent(String(image).replace(/^data:image\/svg\+xml;charset=utf8,/, ''));
  return /<rect[^>]*fill="([^"]+)"/.exec(svg)?.[1];
}

export class FakeApp {
  static async start({ globalSettings = {}, columns = 8, rows = 4 } = {}) {
    const app = new FakeApp();
    app.globalSettings = globalSettings;
    app.settings = new Map(); // context → settings
    app.actions = new Map(); // context → action UUID
    app.commands = []; // { at, event, context, payload }
    app.waiters = new Set();
    app.pi = null;
    app.server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
    await once(app.server, 'listening');
    app.port = app.server.address().port;
    app.server.on('connection', (socket) => app.accept(socket));
    app.folder = pluginFolder();
    const info = {
      application: { font: 'Segoe UI', language: 'en', platform: 'windows', platformVersion: '10.0.19045', version: '7.1.0.0' },
      colors: {}, devicePixelRatio: 1,
      devices: [{ id: DEVICE, name: 'Stream Deck XL', size: { columns, rows }, type: 2 }],
      plugin: { uuid: UUID, version: '0.1.2.0' },
    };
    const logs = path.join(app.folder, 'logs');
    app.logsBefore = fs.existsSync(logs) ? new Set(fs.readdirSync(logs)) : new Set();
    app.registered = new Promise((resolve) => { app.onRegistered = resolve; });
    app.started = performance.now();
    app.child = spawn(process.execPath, ['--enable-source-maps', '--no-global-search-paths', 'bin/plugin.js',
      '-port', String(app.port), '-pluginUUID', PLUGIN_UUID, '-registerEvent', 'registerPlugin', '-info', JSON.stringify(info)],
    { cwd: app.folder, stdio: ['ignore', 'pipe', 'pipe'] });
    app.output = '';
    for (const s of [app.child.stdout, app.child.stderr]) s.on('data', (d) => { app.output += d; });
    app.exited = once(app.child, 'exit');
    const timer = setTimeout(() => app.onRegistered('timeout'), 10000);
    const r = await Promise.race([app.registered, app.exited.then(() => 'exited')]);
    clearTimeout(timer);
    if (r !== 'ok') throw new Error(`the plugin did not register (${r}):\n${app.output}\n${app.log()}`);
    return app;
  }

  accept(socket) {
    socket.on('message', (data) => {
      const m = JSON.parse(String(data));
      if (m.event === 'registerPlugin') {
        this.plugin = socket;
        this.onRegistered(m.uuid === PLUGIN_UUID ? 'ok' : `wrong uuid ${m.uuid}`);
      } else if (m.event === 'registerPropertyInspector') {
        this.pi = socket;
      } else if (socket === this.pi) {
        this.fromInspector(m);
      } else {
        this.fromPlugin(m);
      }
    });
  }

  fromPlugin(m) {
    const c = { at: performance.now(), event: m.event, context: m.context, payload: m.payload };
    this.commands.push(c);
    if (m.event === 'getGlobalSettings') this.toPlugin({ event: 'didReceiveGlobalSettings', payload: { settings: this.globalSettings } });
    else if (m.event === 'setGlobalSettings') this.globalSettings = m.payload;
    else if (m.event === 'getSettings') this.toPlugin(this.settingsEvent(m.context));
    else if (m.event === 'setSettings') this.settings.set(m.context, m.payload);
    else if (m.event === 'sendToPropertyInspector' && this.pi) {
      this.pi.send(JSON.stringify({ event: 'sendToPropertyInspector', action: this.actions.get(m.context), context: m.context, payload: m.payload }));
    }
    for (const w of this.waiters) w();
  }

  // The app passes on what the inspector says, as the real one does.
  fromInspector(m) {
    if (m.event === 'setSettings') {
      this.settings.set(m.context, m.payload);
      this.toPlugin(this.settingsEvent(m.context));
    } else if (m.event === 'setGlobalSettings') {
      this.globalSettings = m.payload;
      this.toPlugin({ event: 'didReceiveGlobalSettings', payload: { settings: m.payload } });
    } else if (m.event === 'getGlobalSettings') {
      this.pi.send(JSON.stringify({ event: 'didReceiveGlobalSettings', payload: { settings: this.globalSettings } }));
    } else if (m.event === 'sendToPlugin') {
      this.toPlugin({ event: 'sendToPlugin', action: m.action, context: m.context, payload: m.payload });
    }
  }

  settingsEvent(context) {
    return { event: 'didReceiveSettings', action: this.actions.get(context), context, device: DEVICE,
      payload: { controller: 'Keypad', coordinates: this.coordinates(context), isInMultiAction: false, settings: this.settings.get(context) ?? {} } };
  }

  coordinates(context) {
    const i = [...this.actions.keys()].indexOf(context);
    return { column: i % 8, row: Math.floor(i / 8) % 4 };
  }

  toPlugin(m) { this.plugin.send(JSON.stringify(m)); }

  // Shows a key of the action `kind` (availability, emergency, ...) with its settings.
  appear(context, kind, settings = {}, { multi = false } = {}) {
    const action = `${UUID}.${kind}`;
    this.actions.set(context, action);
    this.settings.set(context, settings);
    this.toPlugin({ event: 'willAppear', action, context, device: DEVICE,
      payload: { controller: 'Keypad', coordinates: this.coordinates(context), isInMultiAction: multi, settings } });
  }

  disappear(context) {
    this.toPlugin({ event: 'willDisappear', action: this.actions.get(context), context, device: DEVICE,
      payload: { controller: 'Keypad', coordinates: this.coordinates(context), isInMultiAction: false, settings: this.settings.get(context) ?? {} } });
    this.actions.delete(context);
  }

  key(event, context) {
    const at = performance.now();
    this.toPlugin({ event, action: this.actions.get(context), context, device: DEVICE,
      payload: { coordinates: this.coordinates(context), isInMultiAction: false, settings: this.settings.get(context) ?? {} } });
    return at;
  }
  keyDown(context) { return this.key('keyDown', context); }
  keyUp(context) { return this.key('keyUp', context); }
  async press(context) {
    const at = this.keyDown(context);
    this.keyUp(context);
    return at;
  }

  inspectorAppeared(context) {
    this.toPlugin({ event: 'propertyInspectorDidAppear', action: this.actions.get(context), context, device: DEVICE });
  }

  images(context, since = 0) {
    return this.commands.filter((c) => c.event === 'setImage' && c.context === context && c.at >= since);
  }
  image(context) { return this.images(context).at(-1)?.payload?.image; }
  text(context) { return faceText(this.image(context)); }
  marks(context, since = 0) {
    return this.commands.filter((c) => (c.event === 'showOk' || c.event === 'showAlert') && c.context === context && c.at >= since)
      .map((c) => c.event);
  }

  // Resolves with the first command after `since` that `match` accepts.
  next(match, since = performance.now(), limitMs = 5000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const found = this.commands.find((c) => c.at >= since && match(c));
        if (!found) return false;
        this.waiters.delete(check);
        clearTimeout(timer);
        resolve(found);
        return true;
      };
      const timer = setTimeout(() => {
        this.waiters.delete(check);
        reject(new Error(`no matching command within ${limitMs} ms`));
      }, limitMs);
      this.waiters.add(check);
      check();
    });
  }

  // Waits until the key's face shows `pattern` (a RegExp or a text it contains).
  async waitForFace(context, pattern, limitMs = 5000) {
    const ok = (image) => {
      const t = faceText(image);
      return pattern instanceof RegExp ? pattern.test(t) : t.includes(pattern);
    };
    if (ok(this.image(context))) return this.image(context);
    try {
      const c = await this.next((c) => c.event === 'setImage' && c.context === context && ok(c.payload.image), performance.now(), limitMs);
      return c.payload.image;
    } catch {
      throw new Error(`key ${context} never showed ${pattern} within ${limitMs} ms; it shows "${this.text(context)}"`);
    }
  }

  // The newest log file the plugin wrote in this run, for a test that must say why.
  log() {
    const logs = path.join(this.folder, 'logs');
    if (!fs.existsSync(logs)) return '(no logs)';
    const files = fs.readdirSync(logs).map((f) => path.join(logs, f)).sort((a, b) => fs.statSync(b).mtimeMs - fs.statSync(a).mtimeMs);
    return files.length ? fs.readFileSync(files[0], 'utf8').slice(-4000) : '(no logs)';
  }

  // Closes the sockets as the app does when it quits; the plugin should end by itself.
  async closeSockets() {
    for (const client of this.server.clients) client.close();
    await new Promise((r) => this.server.close(r));
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGKILL');
      await this.exited;
    }
    for (const client of this.server.clients) client.terminate();
    this.server.close();
  }
}
