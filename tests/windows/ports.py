"""The loopback port picker the Windows runs share."""

import random
import socket


def free_port():
    # Below Linux's ephemeral range, so that no outgoing connection takes it meanwhile.
    while True:
        port = random.randint(20000, 32000)
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                pass
