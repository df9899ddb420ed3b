#!/usr/bin/env python3
"""The field link, measured: the service against a fake CAD service over TLS behind a relay
that delays each direction (bench/delay_proxy.py), at several round-trip times. Run by
bench/field, which builds the binary; see README (Performance).

  field.py BINARY [RTT_MS ...]
"""
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
TOKEN = "bench-token-0123456789abcdef"
ACTIONS = 15
RECONNECTS = 20
WINDOW_S = float(os.environ.get("FIELD_WINDOW_S", "15"))
IDLE_S = float(os.environ.get("FIELD_IDLE_S", "60"))
CA_FOLDER = "/etc/ssl/certs"


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def load():
    return open("/proc/loadavg").read().split()[0]


class Stack:
    """The test CA, the folder the service trusts in place of the system's, and the fake."""

    def __init__(self, work):
        self.work = work
        ca_key, ca = f"{work}/ca.key", f"{work}/ca.pem"
        key, csr, cert = f"{work}/cad.key", f"{work}/cad.csr", f"{work}/cad.pem"
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        run("openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-days", "2",
            "-subj", "/CN=Field bench CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign")
        run("openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
        with open(f"{work}/ext", "w") as f:
            f.write("subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n")
        run("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
            "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", f"{work}/ext")
        # The system's CA folder, its bundle and its hashed names, with the test CA added.
        self.trust = f"{work}/certs"
        shutil.copytree(CA_FOLDER, self.trust, symlinks=True)
        with open(f"{self.trust}/ca-certificates.crt", "ab") as out, open(ca, "rb") as f:
            out.write(f.read())
        shutil.copy(ca, f"{self.trust}/field-bench-ca.pem")
        run("openssl", "rehash", self.trust)
        self.cad_stats = f"{work}/cad-stats.json"
        self.cad = subprocess.Popen(
            [sys.executable, f"{HERE}/fake_cad.py", "--tls", cert, key, "--gzip", "--stats",
             self.cad_stats], stdout=subprocess.PIPE, text=True)
        self.cad_port = int(self.cad.stdout.readline())

    def cad_counts(self):
        try:
            with open(self.cad_stats) as f:
                return json.load(f)
        except FileNotFoundError:
            return {"handshakes": 0, "resumed": 0}

    def set_compression(self, on):
        # The fake starts with it on; SIGUSR2 turns it over.
        if on != getattr(self, "compressing", True):
            self.cad.send_signal(signal.SIGUSR2)
            self.compressing = on

    def close(self):
        self.cad.terminate()
        self.cad.wait()


class Proxy:
    def __init__(self, stack, rtt):
        self.stats = f"{stack.work}/proxy-{rtt}.json"
        self.p = subprocess.Popen([sys.executable, f"{HERE}/delay_proxy.py", str(stack.cad_port),
                                   str(rtt), self.stats], stdout=subprocess.PIPE, text=True)
        self.port = int(self.p.stdout.readline())

    def counts(self):
        if os.path.exists(self.stats):
            os.remove(self.stats)
        self.p.send_signal(signal.SIGUSR1)
        for _ in range(200):
            if os.path.exists(self.stats):
                with open(self.stats) as f:
                    return json.load(f)
            time.sleep(0.01)
        raise RuntimeError("the proxy does not report")

    def drop(self):
        self.p.send_signal(signal.SIGHUP)
        time.sleep(0.05)

    def close(self):
        self.p.terminate()
        self.p.wait()


class Service:
    """The program in a mount namespace of its own whose CA folder is the stack's."""

    def __init__(self, binary, stack, name):
        self.port = free_port()
        home = f"{stack.work}/home-{name}"
        os.makedirs(f"{home}/.telvo-companion")
        with open(f"{home}/.telvo-companion/config.json", "w") as f:
            json.dump({"listen": f"127.0.0.1:{self.port}"}, f)
        env = dict(os.environ, HOME=home)
        for k in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                  "ALL_PROXY"):
            env.pop(k, None)
        self.log = open(f"{stack.work}/service-{name}.log", "w")
        self.p = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c",
             'mount --bind "$1" "$2" && shift 2 && exec "$@"', "sh", stack.trust, CA_FOLDER,
             binary, "--background"], env=env, stderr=self.log)
        self.base = f"http://127.0.0.1:{self.port}"
        for _ in range(200):
            try:
                self.get("/v1/health")
                return
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("the service does not answer")

    def get(self, path):
        with urllib.request.urlopen(self.base + path, timeout=10) as r:
            return json.load(r)

    def post(self, path, body):
        req = urllib.request.Request(self.base + path, data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=30) as r:
                return json.load(r)
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{path}: {e.code} {e.read().decode(errors='replace')[:300]}") from None

    def handoff(self, cad_port):
        url = f"https://localhost:{cad_port}"
        self.post("/v1/auth/handoff", {"apiBaseUrl": url, "cadUrl": url, "accessToken": TOKEN})

    def cpu_s(self):
        """CPU time of the threads alive now, in ns precision (/proc/PID/stat counts in
        10 ms ticks); the threads that do this work (poll loop, event loops, workers) live
        as long as the service."""
        total = 0
        for tid in os.listdir(f"/proc/{self.p.pid}/task"):
            try:
                total += int(open(f"/proc/{self.p.pid}/task/{tid}/schedstat").read().split()[0])
            except (FileNotFoundError, ProcessLookupError):
                pass
        return total / 1e9

    def rss_kib(self):
        for line in open(f"/proc/{self.p.pid}/status"):
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
        return 0

    def switches(self):
        total = 0
        for tid in os.listdir(f"/proc/{self.p.pid}/task"):
            try:
                for line in open(f"/proc/{self.p.pid}/task/{tid}/status"):
                    if "ctxt_switches" in line:
                        total += int(line.split()[1])
            except FileNotFoundError:
                pass
        return total

    def close(self):
        self.p.terminate()
        self.p.wait()
        self.log.close()


def synchronised(state):
    return len(state.get("units") or []) == 10 and len(state.get("assignments") or []) == 10


def measure(binary, stack, rtt):
    proxy = Proxy(stack, rtt)
    svc = Service(binary, stack, f"rtt{rtt}")
    out = {"rtt": rtt}
    try:
        stack.set_compression(True)
        start = time.monotonic()
        svc.handoff(proxy.port)
        while not synchronised(svc.get("/v1/state")):
            if time.monotonic() - start > 30:
                raise RuntimeError("the state did not synchronise: see the service log")
            time.sleep(0.002)
        out["first_state_ms"] = (time.monotonic() - start) * 1000
        while not svc.get("/v1/state").get("currentActivity"):
            time.sleep(0.01)
        time.sleep(0.5)

        # Field actions, one after another, in steady state: after a few that let the pool's
        # handles, which a poll and an action use side by side, open their connections.
        for _ in range(3):
            svc.post("/v1/actions", {"action": "unit.activity", "value": "report"})
        before, tls_before = proxy.counts(), stack.cad_counts()
        took = []
        for _ in range(ACTIONS):
            t = time.monotonic()
            r = svc.post("/v1/actions", {"action": "unit.activity", "value": "report"})
            took.append((time.monotonic() - t) * 1000)
            if not r.get("ok"):
                raise RuntimeError(f"action failed: {r}")
        after, tls_after = proxy.counts(), stack.cad_counts()
        out["action_median_ms"] = statistics.median(took)
        out["action_max_ms"] = max(took)
        out["conns_per_action"] = (after["connections"] - before["connections"]) / ACTIONS
        out["full_tls_per_action"] = ((tls_after["handshakes"] - tls_after["resumed"]) -
                                      (tls_before["handshakes"] - tls_before["resumed"])) / ACTIONS

        # Polling alone, with and without compression: bytes, CPU, reconnects.
        for compressed in (True, False):
            stack.set_compression(compressed)
            time.sleep(2.0)  # a poll in flight ends under the old setting
            b, tb, cpu0, t0 = proxy.counts(), stack.cad_counts(), svc.cpu_s(), time.monotonic()
            time.sleep(WINDOW_S)
            a, ta, cpu1, t1 = proxy.counts(), stack.cad_counts(), svc.cpu_s(), time.monotonic()
            hour = 3600 / (t1 - t0)
            key = "gzip" if compressed else "plain"
            out[f"down_{key}_mb_h"] = (a["down"] - b["down"]) * hour / 1e6
            out[f"up_{key}_mb_h"] = (a["up"] - b["up"]) * hour / 1e6
            if compressed:
                polls = (t1 - t0) / (1.5 + 4 * rtt / 1000)
                out["cpu_s_h"] = (cpu1 - cpu0) * hour
                out["conns_per_poll"] = (a["connections"] - b["connections"]) / polls
                out["full_tls_per_poll"] = ((ta["handshakes"] - ta["resumed"]) -
                                            (tb["handshakes"] - tb["resumed"])) / polls
        stack.set_compression(True)
        out["rss_kib"] = svc.rss_kib()

        # A reconnect: cad.refresh with every connection dropped before it, against the same
        # with the connections kept; the difference in CPU over the difference in connections.
        def refreshes(drop):
            c0, n0 = svc.cpu_s(), proxy.counts()["connections"]
            for _ in range(RECONNECTS):
                if drop:
                    proxy.drop()
                svc.post("/v1/actions", {"action": "cad.refresh"})
                if not drop:
                    time.sleep(0.05)
            return svc.cpu_s() - c0, proxy.counts()["connections"] - n0
        tls0 = stack.cad_counts()
        warm_cpu, warm_conns = refreshes(False)
        cold_cpu, cold_conns = refreshes(True)
        tls1 = stack.cad_counts()
        extra = max(cold_conns - warm_conns, 1)
        out["reconnect_cpu_ms"] = (cold_cpu - warm_cpu) * 1000 / extra
        out["reconnects"] = extra
        out["resumed_share"] = ((tls1["resumed"] - tls0["resumed"]) /
                                max(tls1["handshakes"] - tls0["handshakes"], 1))
    finally:
        svc.close()
        proxy.close()
    return out


def idle_wakeups(binary, stack):
    svc = Service(binary, stack, "idle")
    try:
        time.sleep(2)
        s0, t0 = svc.switches(), time.monotonic()
        time.sleep(IDLE_S)
        s1, t1 = svc.switches(), time.monotonic()
        return (s1 - s0) * 60 / (t1 - t0), svc.rss_kib()
    finally:
        svc.close()


def main():
    binary = sys.argv[1]
    rtts = [int(a) for a in sys.argv[2:]] or [0, 50, 100, 200]
    work = tempfile.mkdtemp(prefix="telvo-field-")
    stack = Stack(work)
    rows = []
    try:
        print(f"load before: {load()}", file=sys.stderr)
        wakeups, idle_rss = idle_wakeups(binary, stack)
        for rtt in rtts:
            rows.append(measure(binary, stack, rtt))
            print(f"RTT {rtt} ms done, load {load()}", file=sys.stderr)
    finally:
        stack.close()
        shutil.rmtree(work, ignore_errors=True)

    def row(name, value, goal, ok):
        mark = "" if ok is None else ("pass" if ok else "FAIL")
        print(f"| {name:<44} | {value:<22} | {goal:<26} | {mark:<4} |")

    print(f"\n{os.cpu_count()} cores; fake CAD over TLS 1.3 with 10 units and 10 assignments; "
          f"poll interval 1500 ms; load after: {load()}")
    print(f"| {'measure':<44} | {'value':<22} | {'floor / goal':<26} | {'':<4} |")
    print(f"|{'-' * 46}|{'-' * 24}|{'-' * 28}|{'-' * 6}|")
    row("wakeups a minute without a session (60 s)", f"{wakeups:.1f}", "0", wakeups == 0)
    row("resident memory without a session", f"{idle_rss / 1024:.1f} MiB", "", None)
    for r in rows:
        rtt = r["rtt"]
        floor = 5 * rtt
        goal = floor * 1.03 + 5
        print(f"| {'RTT ' + str(rtt) + ' ms':<44} | {'':<22} | {'':<26} | {'':<4} |")
        row("  action latency, median", f"{r['action_median_ms']:.1f} ms",
            f"floor {floor} ms, goal <= {goal:.1f}", r["action_median_ms"] <= goal)
        row("  action latency, max", f"{r['action_max_ms']:.1f} ms",
            f"goal <= {goal:.1f} ms", r["action_max_ms"] <= goal)
        # The relay accepts TCP itself: the connection costs the TLS round trip alone.
        row("  handoff to first state (new connection)", f"{r['first_state_ms']:.1f} ms",
            f"floor {4 * rtt} ms (TLS + 3 requests)", None)
        row("  new connections / full TLS per action", f"{r['conns_per_action']:.2f} / "
            f"{r['full_tls_per_action']:.2f}", "0 / 0",
            r["conns_per_action"] == 0 and r["full_tls_per_action"] == 0)
        row("  new connections / full TLS per poll", f"{r['conns_per_poll']:.2f} / "
            f"{r['full_tls_per_poll']:.2f}", "0 / 0",
            r["conns_per_poll"] == 0 and r["full_tls_per_poll"] == 0)
        row("  CAD MB/hour down+up, uncompressed",
            f"{r['down_plain_mb_h']:.2f} + {r['up_plain_mb_h']:.2f}", "today's", None)
        plain = r["down_plain_mb_h"] + r["up_plain_mb_h"]
        packed = r["down_gzip_mb_h"] + r["up_gzip_mb_h"]
        row("  CAD MB/hour down+up, fake compresses",
            f"{r['down_gzip_mb_h']:.2f} + {r['up_gzip_mb_h']:.2f}",
            f"<= 1/5 of today's: {plain / 5:.2f}", packed <= plain / 5)
        row("  share of today's: down / down+up",
            f"{100 * r['down_gzip_mb_h'] / r['down_plain_mb_h']:.0f} % / {100 * packed / plain:.0f} %",
            "<= 20 %", None)
        row("  CPU per reconnect", f"{r['reconnect_cpu_ms']:.1f} ms ({r['reconnects']} conns)",
            "< 5 ms", r["reconnect_cpu_ms"] < 5)
        row("  TLS sessions resumed on reconnect", f"{100 * r['resumed_share']:.0f} %", "", None)
        row("  CPU time per hour with a session", f"{r['cpu_s_h']:.1f} s", "", None)
        row("  resident memory with a session", f"{r['rss_kib'] / 1024:.1f} MiB", "< 8 MiB",
            r["rss_kib"] < 8 * 1024)


if __name__ == "__main__":
    main()
