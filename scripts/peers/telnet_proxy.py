#!/usr/bin/env python3
"""A stand-in for a Telnet-style proxy: reads one command line of the form
"connect HOST PORT", logs it, connects there (loopback only) and relays.

Usage: telnet_proxy.py PORT LOGFILE
"""
import socket
import sys
import threading


def log(path, text):
    with open(path, "a") as f:
        f.write(text + "\n")


def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    try:
        dst.shutdown(socket.SHUT_WR)
    except OSError:
        pass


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
        t = threading.Thread(target=pump, args=(upstream, client), daemon=True)
        t.start()
        pump(client, upstream)
        t.join(30)
        upstream.close()
    except OSError as e:
        log(logfile, "connection ended: %s" % e)
    finally:
        client.close()


def main():
    port, logfile = int(sys.argv[1]), sys.argv[2]
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, logfile), daemon=True).start()


if __name__ == "__main__":
    main()
