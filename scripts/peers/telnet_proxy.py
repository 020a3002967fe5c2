#!/usr/bin/env python3
"""A stand-in for a Telnet-style proxy: reads one command line of the form
"connect HOST PORT", logs it, connects there (loopback only) and relays.

Usage: telnet_proxy.py PORT LOGFILE
"""
import socket
import sys

import peerlib
from peerlib import log


def serve(client, logfile):
    try:
        line = b""
        while not line.endswith(b"\n") and len(line) < 1024:
            c = client.recv(1)
            if not c:
                return
            line += c
        log(logfile, "command %r" % line)
        words = line.decode("latin-1").split()
        if len(words) != 3 or words[0] != "connect" or not words[1].startswith("127."):
            client.sendall(b"refused\r\n")
            return
        upstream = socket.create_connection((words[1], int(words[2])), timeout=10)
        upstream.settimeout(None)
        peerlib.relay(client, upstream)
        upstream.close()
    except OSError as e:
        log(logfile, "connection ended: %s" % e)
    finally:
        client.close()


def main():
    port, logfile = int(sys.argv[1]), sys.argv[2]
    peerlib.serve_forever(port, serve, logfile)


if __name__ == "__main__":
    main()
