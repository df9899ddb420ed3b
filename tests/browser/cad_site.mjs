// A stand-in for the CAD web site at a public https origin, for the CAD page tests.
//
// - An https server on a free loopback port with a certificate that openssl makes now. Chromium
//   reaches it under the site's host names through --host-resolver-rules and treats it as a
//   public site through --ip-address-space-overrides. It serves the test CAD page
//   (cad_page.html), a page on the client kit (kit_page.html, the kit under /client/), the
//   signed-in user's session, and the CAD API, which it passes on to the CAD simulator.
// - A plain http server on loopback with two jobs. The simulator hands its session to it
//   (instead of to the companion), so the page knows the simulator's token as a signed-in CAD
//   page knows its user's. And it is the companion's https proxy: a CONNECT to the CAD host
//   goes to the https server, anything else is refused, so the companion resolves no names.
//
// The companion reaches https://<CAD host> as it would in the field, over TLS with
// certificate checks: `companionOptions` starts it in a mount namespace of its own in which
// the system's CA bundle is this site's certificate (see Companion in harness.mjs).
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

import { CadSim, Companion } from './harness.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);
const clientDir = path.join(here, '..', '..', 'web', 'client');

// The CA bundle that Debian's libcurl reads; inside the companion's namespace it is replaced.
function caBundle() {
  let file = '/etc/ssl/certs/ca-certificates.crt';
  try {
    file = execFileSync('curl-config', ['--ca'], { encoding: 'utf8' }).trim() || file;
  } catch {
    // no curl-config: Debian's default above
  }
  if (!fs.existsSync(file)) throw new Error(`libcurl's CA bundle ${file} does not exist`);
  return file;
}

function makeCertificate(dir, hosts) {
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  try {
    execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
      '-nodes', '-days', '2', '-subj', `/CN=${hosts[0]}`, '-keyout', key, '-out', cert,
      '-addext', `subjectAltName=${hosts.map((h) => `DNS:${h}`).join(',')}`], { stdio: 'pipe' });
  } catch (e) {
    throw new Error(`openssl could not make the test certificate (scripts/bootstrap installs openssl): ${e.message}`);
  }
  return { key, cert };
}

async function listen(server) {
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return server.address().port;
}

async function readBody(req) {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  return Buffer.concat(chunks);
}

export class CadSite {
  // `origin` is the CAD origin (https); `others` are more https origins served alike.
  static async start(origin, others = []) {
    const s = new CadSite();
    s.origin = origin;
    // host:port of each origin, as a browser or a proxy client names it
    s.authorities = [origin, ...others].map((o) => `${new URL(o).hostname}:${new URL(o).port || 443}`);
    const hosts = [origin, ...others].map((o) => new URL(o).hostname);
    s.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'telvo-cad-site-'));
    s.certificate = makeCertificate(s.dir, hosts);
    // The stand-in CAD page, a page on the client kit, and the kit itself (web/client/).
    s.files = {
      '/': path.join(here, 'cad_page.html'),
      '/cad': path.join(here, 'cad_page.html'),
      '/kit': path.join(here, 'kit_page.html'),
    };
    for (const name of fs.readdirSync(clientDir)) s.files[`/client/${name}`] = path.join(clientDir, name);
    s.tunnels = new Set();
    s.connects = [];
    s.forwarded = [];
    s.session = null;
    s.simBase = null;

    s.web = https.createServer({ key: fs.readFileSync(s.certificate.key), cert: fs.readFileSync(s.certificate.cert) },
      (req, res) => s.serveWeb(req, res));
    s.webPort = await listen(s.web);
    s.relayServer = http.createServer((req, res) => s.serveRelay(req, res));
    s.relayServer.on('connect', (req, socket, head) => s.tunnel(req, socket, head));
    s.relay = { origin: `http://127.0.0.1:${await listen(s.relayServer)}` };
    return s;
  }

  // Chromium sees every host of the site on the https server, as a public site.
  chromiumArgs() {
    const rules = this.authorities.map((a) => `MAP ${a} 127.0.0.1:${this.webPort}`).join(',');
    return [`--host-resolver-rules=${rules}`, '--ignore-certificate-errors',
      `--ip-address-space-overrides=127.0.0.1:${this.webPort}=public`];
  }

  // What Companion.start needs to reach this site as the CAD service: a folder to take the
  // place of the system's CA folder, holding the site's certificate alone, both as the bundle
  // and under its hashed name (the companion reads the hashed folder where there is one).
  companionOptions() {
    const bundle = caBundle();
    const trust = path.join(path.dirname(this.certificate.cert), 'trust');
    fs.mkdirSync(trust, { recursive: true });
    fs.copyFileSync(this.certificate.cert, path.join(trust, path.basename(bundle)));
    execFileSync('openssl', ['rehash', trust], { stdio: 'pipe' });
    return { proxy: this.relay.origin, trustFolder: trust, caFolder: path.dirname(bundle) };
  }

  // From now on the CAD API goes to this simulator, and the session is the one it hands off next.
  useSimulator(sim) {
    this.simBase = sim.base;
    this.session = null;
    this.forwarded = [];
  }

  async serveWeb(req, res) {
    const { pathname } = new URL(req.url, this.origin);
    if (pathname.startsWith('/v1/')) return this.forward(req, res);
    const file = req.method === 'GET' && Object.hasOwn(this.files, pathname) && this.files[pathname];
    if (file) {
      const type = file.endsWith('.js') ? 'text/javascript' : 'text/html';
      res.writeHead(200, { 'Content-Type': `${type}; charset=utf-8`, 'Cache-Control': 'no-store' });
      return res.end(fs.readFileSync(file));
    }
    if (req.method === 'GET' && pathname === '/session' && this.session) {
      const { accessToken, tenantId, userId, displayName } = this.session;
      res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
      return res.end(JSON.stringify({ accessToken, tenantId, userId, displayName }));
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found\n');
  }

  // The CAD API, passed on to the simulator with its method, path, token and body.
  async forward(req, res) {
    const body = await readBody(req);
    this.forwarded.push({ method: req.method, path: req.url, authorization: req.headers.authorization ?? '' });
    if (!this.simBase) {
      res.writeHead(503);
      return res.end();
    }
    const headers = {};
    for (const name of ['authorization', 'content-type', 'accept']) {
      if (req.headers[name] !== undefined) headers[name] = req.headers[name];
    }
    const upstream = http.request(this.simBase + req.url, { method: req.method, headers }, (reply) => {
      res.writeHead(reply.statusCode, { 'Content-Type': reply.headers['content-type'] ?? 'application/json' });
      reply.pipe(res);
    });
    upstream.on('error', () => {
      res.writeHead(502);
      res.end();
    });
    upstream.end(body);
  }

  // The simulator's handoff: kept as the signed-in user's session.
  async serveRelay(req, res) {
    const body = await readBody(req);
    if (req.method === 'POST' && req.url === '/v1/auth/handoff') {
      this.session = JSON.parse(body.toString('utf8'));
      res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
      return res.end('{"accepted":true,"version":"0.1.2"}\n');
    }
    res.writeHead(404);
    res.end();
  }

  tunnel(req, socket, head) {
    this.connects.push(req.url);
    const keep = (s) => {
      this.tunnels.add(s);
      s.on('close', () => this.tunnels.delete(s));
      s.on('error', () => s.destroy());
    };
    keep(socket);
    if (req.url !== this.authorities[0]) {
      socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
      return;
    }
    const upstream = net.connect(this.webPort, '127.0.0.1', () => {
      socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      upstream.write(head);
      upstream.pipe(socket);
      socket.pipe(upstream);
    });
    keep(upstream);
  }

  async close() {
    for (const s of this.tunnels) s.destroy();
    for (const server of [this.web, this.relayServer]) {
      server.closeAllConnections();
      server.close();
    }
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// A companion with the built-in allowed origins and its CAD service at `site`, and a
// simulator behind the site whose user has signed in. `close` ends both.
export async function startSignedIn(site) {
  const companion = await Companion.start({ config: { allowedOrigins: undefined }, cadVia: site.companionOptions() });
  let sim;
  const close = async () => {
    await sim?.close();
    await companion.close();
  };
  try {
    sim = await CadSim.start(site.relay, { handoff: false });
    site.useSimulator(sim);
    await sim.handoff();
    if (!site.session?.accessToken) throw new Error('the simulator did not hand its session to the site');
  } catch (e) {
    e.message += `\n--- companion log ---\n${companion.log.text}--- simulator log ---\n${sim?.log.text ?? ''}`;
    await close();
    throw e;
  }
  return { companion, sim, close };
}
