#!/usr/bin/env python3
"""A CAD service on 127.0.0.1 for the benchmarks: 10 units, 10 assignments, a few activity
codes, and 204 for every field action. Prints its port on the first line of standard output.

  fake_cad.py [--chaos SEED] [--slow-status SECONDS] [--tls CERT KEY] [--gzip] [--stats FILE]

With --chaos it misbehaves on purpose: answers come late (some later than the client's time
limit), some are server errors or 401s, some connections are dropped without an answer.
Emergencies are always answered at once, and so is every request in the second after one (the
synchronisation that follows it). With --slow-status a unit's status change takes that long.
GET /bench/counts answers how many status changes and emergencies have arrived.
With --tls it speaks HTTPS with that certificate; --stats FILE then keeps the count of TLS
handshakes and of the resumed ones there, as JSON. With --gzip it compresses its answers for
clients that ask; SIGUSR2 turns that off and on.

Each answer goes out in one write: a head and a body written apart meet Nagle's algorithm
and the client's delayed ACK, which hold the body back some 40 ms.
"""
import gzip
import json
import os
import random
import signal
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def units():
    return [
        {
            "id": f"u{i}",
            "callsign": f"{i}A{i:02d}",
            "displayName": f"Unit {i} <Patrol & Traffic>",
            "status": "available" if i % 3 else "busy",
            "statusDisplay": "Available" if i % 3 else "Busy",
            "department": "Metropolitan Police Department",
            "departmentAbbreviation": "MPD",
            "departmentType": "leo",
            "currentCallId": "c1" if i == 1 else "",
            "emergencyState": "none",
        }
        for i in range(1, 11)
    ]


def assignments():
    return [
        {
            "id": f"a{i}",
            "callId": f"c{i}",
            "number": f"2026-{i:05d}",
            "callNumber": f"{i:05d}",
            "type": "Traffic stop" if i % 2 else "Suspicious person",
            "priority": i % 4,
            "status": "active",
            "locationText": f"{100 + i} Main Street, north side",
            "address": f"{100 + i} Main St",
            "assignmentStatus": "en_route" if i == 1 else "assigned",
            "acknowledgedAt": "2026-12-16T01:02:03Z" if i % 2 else None,
            "enrouteAt": None,
            "arrivedAt": None,
            "transportingAt": None,
            "atDestinationAt": {"by": "dispatcher", "at": 1765846923.5} if i == 3 else None,
        }
        for i in range(1, 11)
    ]


DEFINITIONS = [
    {"code": "busy", "label": "Busy", "availabilityEffect": "unavailable", "enabled": True},
    {"code": "meal", "label": "Meal break", "availabilityEffect": "unavailable", "enabled": True},
    {"code": "report", "label": "Report writing", "availabilityEffect": "", "enabled": True},
]
ACTIVITY = {"id": "act1", "code": "busy", "label": "Busy", "availabilityEffect": "unavailable",
            "startedAt": "2026-12-16T01:00:00Z"}

BODIES = {
    "/v1/me/units": json.dumps(units()).encode(),
    "/v1/me/assignments": json.dumps(assignments()).encode(),
    "/v1/dispatch/activity-definitions": json.dumps(DEFINITIONS).encode(),
}
ACTIVITY_BODY = json.dumps(ACTIVITY).encode()
GZIPPED = {}

chaos = None
chaos_lock = threading.Lock()
slow_status = 0.0
counts = {"status": 0, "emergency": 0}
calm_until = [0.0]  # no faults until then: an emergency and its synchronisation
compress = False
stats_file = None
stats = {"handshakes": 0, "resumed": 0}
stats_lock = threading.Lock()


def gzipped(body):
    if body not in GZIPPED:
        GZIPPED[body] = gzip.compress(body, 6, mtime=0)
    return GZIPPED[body]


def accepts_gzip(value):
    for item in (value or "").split(","):
        coding, _, param = item.partition(";")
        if coding.strip().lower() in ("gzip", "x-gzip", "*") and param.strip() not in ("q=0", "q=0.0"):
            return True
    return False


def draw():
    with chaos_lock:
        return chaos.random()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        if isinstance(self.connection, ssl.SSLSocket):
            # In this connection's thread: the server's thread goes on accepting.
            self.connection.do_handshake()
            with stats_lock:
                stats["handshakes"] += 1
                stats["resumed"] += 1 if self.connection.session_reused else 0
                if stats_file:
                    with open(stats_file + ".tmp", "w") as f:
                        json.dump(stats, f)
                    os.replace(stats_file + ".tmp", stats_file)

    def answer(self, status, body=b""):
        head = [f"HTTP/1.1 {status} {self.responses.get(status, ('',))[0]}",
                "Content-Type: application/json"]
        if body and compress and accepts_gzip(self.headers.get("Accept-Encoding")):
            body = gzipped(body)
            head.append("Content-Encoding: gzip")
        head.append(f"Content-Length: {len(body)}")
        if self.close_connection:
            head.append("Connection: close")
        self.wfile.write(("\r\n".join(head) + "\r\n\r\n").encode() + body)

    def misbehave(self):
        """True when the request has been dealt with by a fault."""
        if chaos is None:
            return False
        with chaos_lock:
            if time.monotonic() < calm_until[0]:
                return False
        r = draw()
        if r < 0.05:
            self.close_connection = True
            self.connection.close()  # dropped without an answer
            return True
        if r < 0.08:
            time.sleep(6)  # beyond the client's 5-second limit
        elif r < 0.40:
            time.sleep(draw() * 0.8)
        r = draw()
        if r < 0.08:
            self.answer(503, b'{"error":"unavailable","message":"try later"}')
            return True
        if r < 0.10:
            self.answer(500, b"<html>oops</html>")
            return True
        if r < 0.11:
            self.answer(401, b'{"error":"session_revoked","message":"signed out"}')
            return True
        return False

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path == "/bench/counts":
            with chaos_lock:
                return self.answer(200, json.dumps(counts).encode())
        if self.misbehave():
            return
        if path in BODIES:
            self.answer(200, BODIES[path])
        elif path.startswith("/v1/me/units/") and path.endswith("/activity"):
            self.answer(200, ACTIVITY_BODY)
        else:
            self.answer(404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        path = self.path.split("?", 1)[0]
        if self.command == "POST" and path.startswith("/v1/units/") and path.endswith("/emergency"):
            with chaos_lock:
                counts["emergency"] += 1
                calm_until[0] = time.monotonic() + 1.0
            return self.answer(204)
        if self.command == "POST" and path.startswith("/v1/me/units/") and path.endswith("/status"):
            with chaos_lock:
                counts["status"] += 1
            time.sleep(slow_status)
        if self.misbehave():
            return
        self.answer(204)

    do_DELETE = do_POST


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 256  # bursts of connections from the service must not wait for SYNs

    def handle_error(self, request, client_address):
        pass  # clients that give up on a slow answer are part of the game


def main():
    global chaos, slow_status, compress, stats_file
    args = sys.argv[1:]
    tls = None
    while args:
        a = args.pop(0)
        if a == "--chaos":
            chaos = random.Random(int(args.pop(0)))
        elif a == "--slow-status":
            slow_status = float(args.pop(0))
        elif a == "--tls":
            tls = (args.pop(0), args.pop(0))
        elif a == "--gzip":
            compress = True
        elif a == "--stats":
            stats_file = args.pop(0)
        else:
            sys.exit(f"fake_cad.py: unknown argument {a}")

    def toggle(*_):
        global compress
        compress = not compress
    signal.signal(signal.SIGUSR2, toggle)
    server = Server(("127.0.0.1", 0), Handler)
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_3
        context.load_cert_chain(*tls)
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
