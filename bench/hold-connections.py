#!/usr/bin/env python3
"""Holds idle loopback TCP connections open until it is killed.

For checks that must pass while another process ties up sockets, descriptors and ephemeral ports: the
tool listens on 127.0.0.1 (a port the system picks), opens N connections to itself and keeps both ends
of each, so 2N sockets and N ephemeral ports stay in use. It raises its own descriptor limit as far as
it needs, prints "holding N" once every connection is up, and then waits for SIGTERM or SIGINT.

    python3 bench/hold-connections.py [--connections N]    (N defaults to 2000)
"""

import argparse
import os
import resource
import signal
import socket
import sys

STEP_TIMEOUT = 10.0  # seconds for one connect or accept; loopback answers at once unless something is wrong


def raise_descriptor_limit(needed):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft == resource.RLIM_INFINITY or soft >= needed:
        return
    if hard != resource.RLIM_INFINITY and hard < needed:
        hard = needed  # only a privileged process may raise it; the error below says so otherwise
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (needed, hard))
    except (ValueError, OSError) as error:
        sys.exit(f"hold-connections: cannot raise the open file limit from {soft} to {needed}: {error}")


def main():
    parser = argparse.ArgumentParser(description="Hold idle loopback TCP connections open until killed.")
    parser.add_argument("--connections", "-n", type=int, default=2000, help="how many (default 2000)")
    count = parser.parse_args().connections
    if count < 1:
        parser.error("--connections must be at least 1")

    raise_descriptor_limit(2 * count + 64)
    # The kernel closes every socket at exit at once; an orderly shutdown of thousands takes seconds.
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    signal.signal(signal.SIGINT, lambda *_: os._exit(0))

    held = []
    try:
        with socket.create_server(("127.0.0.1", 0), backlog=128) as listener:
            listener.settimeout(STEP_TIMEOUT)
            address = listener.getsockname()
            # One at a time, so the listen queue never fills and no connect waits on it.
            for _ in range(count):
                near = socket.create_connection(address, timeout=STEP_TIMEOUT)
                far, _ = listener.accept()
                held += [near, far]
    except OSError as error:
        sys.exit(f"hold-connections: connection {len(held) // 2 + 1} of {count} failed: {error}")

    print(f"holding {count}", flush=True)
    while True:
        signal.pause()


if __name__ == "__main__":
    main()
