#!/usr/bin/env python3
"""TCP relay on 127.0.0.1 that forwards every connection to a target port
on 127.0.0.1 and can damage the server-to-client stream of each one:

  --flip OFFSET[:MASK]  XOR the byte at OFFSET with MASK (default 0xff)
  --cut N               forward exactly N bytes, then close both sides
  --delay MS            hold the stream for MS milliseconds when it reaches
  --delay-at OFFSET     OFFSET (default 0)
  --insert-ignore TYPE  put an SSH IGNORE packet in front of the server's
                        first packet of message type TYPE (e.g. 21, NEWKEYS);
                        the stream is read as SSH packets up to there, so
                        TYPE must come before the first NEWKEYS takes effect

Offsets count bytes from the start of each connection's server-to-client
stream. The client-to-server direction passes unchanged.

  fault_relay.py --target PORT [--listen PORT] [--port-file FILE] [faults]

--listen 0 (the default) takes a free port; the port is printed on
standard output and, when asked, written to --port-file once listening.
"""
import argparse
import os
import socket
import sys
import threading
import time

HOST = "127.0.0.1"
CHUNK = 65536
# An unencrypted SSH_MSG_IGNORE with an empty string: length 12, padding 6.
IGNORE_PACKET = bytes([0, 0, 0, 12, 6, 2, 0, 0, 0, 0]) + bytes(6)


def parse_flip(text):
    offset, _, mask = text.partition(":")
    offset = int(offset, 0)
    mask = int(mask, 0) if mask else 0xFF
    if offset < 0 or not 0 < mask <= 0xFF:
        raise argparse.ArgumentTypeError("--flip wants OFFSET[:MASK] with 0 < MASK <= 0xff")
    return offset, mask


def non_negative(text):
    value = int(text, 0)
    if value < 0:
        raise argparse.ArgumentTypeError("must not be negative")
    return value


def close_quietly(sock):
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    sock.close()


class Connection:
    def __init__(self, client, args):
        self.client = client
        self.args = args
        self.server = socket.create_connection((HOST, args.target), timeout=10)
        self.server.settimeout(None)
        self.position = 0  # bytes of the server-to-client stream seen so far
        self.delayed = False
        # --insert-ignore: bytes held until a whole version line or packet
        # is in, and whether the insertion is still to come.
        self.held = b""
        self.version_seen = False
        self.inserting = args.insert_ignore is not None

    def run(self):
        upstream = threading.Thread(target=self.client_to_server, daemon=True)
        upstream.start()
        try:
            self.server_to_client()
        finally:
            close_quietly(self.client)
            close_quietly(self.server)
        upstream.join(timeout=5)

    def client_to_server(self):
        try:
            while True:
                data = self.client.recv(CHUNK)
                if not data:
                    self.server.shutdown(socket.SHUT_WR)
                    return
                self.server.sendall(data)
        except OSError:
            return

    def server_to_client(self):
        args = self.args
        while True:
            try:
                data = self.server.recv(CHUNK)
            except OSError:
                return
            if not data:
                try:
                    self.client.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            if self.inserting:
                data = self.insert(data)
            start = self.position
            end = start + len(data)
            if args.flip is not None and start <= args.flip[0] < end:
                buf = bytearray(data)
                buf[args.flip[0] - start] ^= args.flip[1]
                data = bytes(buf)
            cut = args.cut is not None and end >= args.cut
            if cut:
                data = data[: args.cut - start]
                end = args.cut
            if args.delay and not self.delayed and start <= args.delay_at < end:
                # Everything before the delay point goes out first.
                split = args.delay_at - start
                if not self.send(data[:split]):
                    return
                time.sleep(args.delay / 1000.0)
                self.delayed = True
                data = data[split:]
            if not self.send(data):
                return
            self.position = end
            if cut:
                return

    def insert(self, data):
        """Returns what may go on now: whole lines and packets, with the
        IGNORE in front of the chosen one; holds back any part of one."""
        self.held += data
        out = b""
        while self.inserting:
            if not self.version_seen:
                eol = self.held.find(b"\n")
                if eol < 0:
                    break
                line, self.held = self.held[: eol + 1], self.held[eol + 1 :]
                out += line
                self.version_seen = line.startswith(b"SSH-")
                continue
            if len(self.held) < 6:
                break
            size = 4 + int.from_bytes(self.held[:4], "big")
            if len(self.held) < size:
                break
            if self.held[5] == self.args.insert_ignore:
                out += IGNORE_PACKET
                self.inserting = False
                break
            out += self.held[:size]
            self.held = self.held[size:]
        if not self.inserting:
            out += self.held
            self.held = b""
        return out

    def send(self, data):
        try:
            self.client.sendall(data)
            return True
        except OSError:
            return False


def serve(client, args):
    try:
        conn = Connection(client, args)
    except OSError as e:
        print("relay: cannot reach target port %d: %s" % (args.target, e), file=sys.stderr, flush=True)
        close_quietly(client)
        return
    conn.run()


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--target", type=int, required=True)
    p.add_argument("--listen", type=int, default=0)
    p.add_argument("--port-file")
    p.add_argument("--flip", type=parse_flip)
    p.add_argument("--cut", type=non_negative)
    p.add_argument("--delay", type=non_negative, default=0)
    p.add_argument("--delay-at", type=non_negative, default=0)
    p.add_argument("--insert-ignore", type=non_negative)
    args = p.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((HOST, args.listen))
    listener.listen(16)
    port = listener.getsockname()[1]
    if args.port_file:
        # Written whole under another name first, so a reader never sees
        # half a number.
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, args.port_file)
    print(port, flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, args), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
