#!/usr/bin/env python3
"""A scripted SSH server on a real SSH library, for what stock servers do
not send: ssh_hostile_server.py PORT MODE CACHE_LINE_FILE. It answers one
connection (password "pw" for any user), then, by MODE:
  debug       a DEBUG message and a version line with terminal controls,
              an UNIMPLEMENTED message, then "still-here" and exit status 0;
  disconnect  a DISCONNECT whose text holds terminal controls.
The host-key cache line for 127.0.0.1:PORT is written to CACHE_LINE_FILE
before the port opens."""
import socket
import sys
import threading

import paramiko

EVIL = "\x1b]0;pwned\x07\x1b[2J"


class Server(paramiko.ServerInterface):
    def __init__(self):
        self.ready = threading.Event()

    def get_allowed_auths(self, username):
        return "password"

    def check_auth_password(self, username, password):
        return paramiko.AUTH_SUCCESSFUL if password == "pw" else paramiko.AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == "session" else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED

    def check_channel_pty_request(self, *args):
        return True

    def check_channel_shell_request(self, channel):
        self.ready.set()
        return True

    def check_channel_exec_request(self, channel, command):
        self.ready.set()
        return True


def message(*fields):
    m = paramiko.Message()
    for f in fields:
        if isinstance(f, bytes):
            m.add_byte(f)
        elif isinstance(f, bool):
            m.add_boolean(f)
        elif isinstance(f, int):
            m.add_int(f)
        else:
            m.add_string(f)
    return m


def main():
    port, mode, cache_file = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    key = paramiko.RSAKey.generate(2048)
    numbers = key.public_numbers if hasattr(key, "public_numbers") else key.key.public_key().public_numbers()
    with open(cache_file, "w") as f:
        f.write("rsa2@%d:127.0.0.1\ts\t0x%x,0x%x\n" % (port, numbers.e, numbers.n))
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(1)
    listener.settimeout(30)
    conn, _ = listener.accept()
    t = paramiko.Transport(conn)
    if mode == "debug":
        t.local_version = "SSH-2.0-Evil" + EVIL
    t.add_server_key(key)
    # No moduli file for group exchange: a fixed group.
    t.get_security_options().kex = ["diffie-hellman-group14-sha256"]
    server = Server()
    t.start_server(server=server)
    chan = t.accept(30)
    if chan is None or not server.ready.wait(30):
        sys.exit("no session")
    if mode == "debug":
        t._send_user_message(message(bytes([4]), True, "look" + EVIL, ""))
        t._send_user_message(message(bytes([3]), 12345))
        chan.send(b"still-here\n")
        chan.send_exit_status(0)
        chan.close()
    else:
        t._send_user_message(message(bytes([1]), 11, "bye" + EVIL, ""))
    # The client closes; give it a moment to read everything.
    for _ in range(100):
        if not t.is_active():
            break
        t.join(0.1)
    t.close()


main()
