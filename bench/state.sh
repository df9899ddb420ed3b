#!/usr/bin/env bash
# Requests per second of GET /v1/state over keep-alive connections, and the idle resident
# memory of the service. Builds a Release binary in build-bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench --target telvo-companion state_load >/dev/null

home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$home/.telvo-companion"
printf '{"listen":"127.0.0.1:%s"}' "$port" >"$home/.telvo-companion/config.json"
HOME="$home" build-bench/telvo-companion --background 2>/dev/null &
pid=$!
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port/v1/health" >/dev/null && break; sleep 0.1; done
sleep 1
echo "idle: $(grep VmRSS /proc/$pid/status)"
for c in 1 8 32; do build-bench/state_load "$port" "$c" "${SECONDS_PER_RUN:-5}"; done
echo "after load: $(grep VmRSS /proc/$pid/status)"
