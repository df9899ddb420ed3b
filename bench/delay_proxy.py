#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that delays each direction by half a round trip, for bench/field
(the kernel here has no netem). Prints its port on the first line of standard output.

  delay_proxy.py UPSTREAM_PORT RTT_MS STATS_FILE

It counts connections and the bytes in each direction; SIGUSR1 writes the counts to
STATS_FILE as JSON, SIGHUP drops every open connection (a vehicle losing its link).
"""
import asyncio
import json
import os
import signal
import sys

upstream_port = int(sys.argv[1])
delay = float(sys.argv[2]) / 2000.0
stats_path = sys.argv[3]
stats = {"connections": 0, "up": 0, "down": 0}
open_writers = set()


async def pipe(reader, writer, key):
    """Copies reader to writer, each chunk delivered `delay` after it arrived, in order."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                break
            writer.write(data)
            await writer.drain()

    sender = asyncio.create_task(deliver())
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            stats[key] += len(data)
            queue.put_nowait((loop.time() + delay, data))
    except (ConnectionError, OSError):
        pass
    queue.put_nowait((loop.time() + delay, None))
    try:
        await sender
        writer.close()
    except (ConnectionError, OSError):
        pass


async def serve(client_reader, client_writer):
    stats["connections"] += 1
    try:
        up_reader, up_writer = await asyncio.open_connection("127.0.0.1", upstream_port)
    except OSError:
        client_writer.close()
        return
    pair = (client_writer, up_writer)
    open_writers.add(pair)
    try:
        await asyncio.gather(pipe(client_reader, up_writer, "up"),
                             pipe(up_reader, client_writer, "down"))
    finally:
        open_writers.discard(pair)


def dump():
    with open(stats_path + ".tmp", "w") as f:
        json.dump(stats, f)
    os.replace(stats_path + ".tmp", stats_path)


def drop():
    for pair in list(open_writers):
        for w in pair:
            w.transport.abort()


async def main():
    server = await asyncio.start_server(serve, "127.0.0.1", 0)
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGUSR1, dump)
    loop.add_signal_handler(signal.SIGHUP, drop)
    loop.add_signal_handler(signal.SIGTERM, lambda: os._exit(0))
    print(server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
