#!/usr/bin/env bash
# SSH-1 against the scripted server (ssh1_server.py): first the real
# SSH-1 client of openssh-client-ssh1 logs in to it with a password, an
# RSA key made by its ssh-keygen1 and TIS, and compresses with -C, so the
# server is held to a real implementation; then vireo-cli -1 with each
# cipher, the password (its camouflage seen by the server), the RSA key
# (from its file and through a scripted agent) and TIS, returning the command's exit status, compression (and its
# refusal), local and remote forwarding, X11 and agent forwarding; then a
# hostile packet length, the CRC
# compensation attack pattern and a decompression bomb, which end the
# connection with bounded memory. One server serves every case.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init
PY=/usr/bin/python3
HERE=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$XDG_CONFIG_HOME/vireo"
chmod 700 "$XDG_CONFIG_HOME/vireo"
T=$E2E_TMP

if ! command -v ssh-keygen1 >/dev/null || ! command -v ssh1 >/dev/null; then
    echo "FAIL: openssh-client-ssh1 is not installed" >&2
    exit 1
fi
ssh-keygen1 -q -t rsa1 -N '' -C tester@ssh1 -f "$T/id" || exit 1

PORT=$(e2e_free_port)
e2e_start server "$PY" "$HERE/ssh1_server.py" "$PORT" "$T/id.pub" "$T/hostkey"
e2e_wait_port "$PORT" 30 || exit 1
cp "$T/hostkey" "$XDG_CONFIG_HOME/vireo/sshhostkeys"
LOG=$T/server.log

# The real client: its single DES and triple DES need OpenSSL's legacy
# provider. It asks for the password and the TIS answer through askpass.
cat >"$T/openssl.cnf" <<'EOF'
openssl_conf = openssl_init
[openssl_init]
providers = provider_sect
[provider_sect]
default = default_sect
legacy = legacy_sect
[default_sect]
activate = 1
[legacy_sect]
activate = 1
EOF
printf '#!/bin/sh\necho "$ASKPASS_ANSWER"\n' >"$T/askpass"
chmod +x "$T/askpass"
real() {  # NAME ANSWER ssh1-args...
    local name=$1 answer=$2
    shift 2
    OPENSSL_CONF=$T/openssl.cnf DISPLAY=:0 SSH_ASKPASS=$T/askpass ASKPASS_ANSWER=$answer \
        timeout 30 setsid -w ssh1 -1 -F /dev/null -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
        -o BatchMode=no -p "$PORT" "$@" <"${REAL_IN:-/dev/null}" >"$T/$name.out" 2>"$T/$name.err"
    RC=$?
}
for c in 3des des; do
    real "real-$c" pw1secret -c "$c" -o RSAAuthentication=no tester@127.0.0.1 'echo real-ok; exit 3'
    e2e_check "ssh1 -c $c: password login, exit status 3 (got $RC)" [ "$RC" -eq 3 ]
    e2e_check "ssh1 -c $c: command output" grep -qx real-ok "$T/real-$c.out"
done
real real-rsa unused -i "$T/id" -o PasswordAuthentication=no tester@127.0.0.1 'echo rsa-ok; exit 5'
e2e_check "ssh1: RSA key from ssh-keygen1, exit status 5 (got $RC)" [ "$RC" -eq 5 ]
e2e_check "ssh1: RSA login output" grep -qx rsa-ok "$T/real-rsa.out"
real real-tis tis-answer -o RSAAuthentication=no tis@127.0.0.1 'exit 7'
e2e_check "ssh1: TIS login, exit status 7 (got $RC)" [ "$RC" -eq 7 ]
e2e_check "server: the real client's RSA response and TIS answer accepted" \
    sh -c "grep -q 'rsa response accepted' '$LOG' && grep -q 'tis accepted' '$LOG'"

# Compression: text both ways (the command reads its input, then writes
# more); the server's zlib streams must carry a third fewer bytes than
# they stand for at the least (input goes in small pieces). zlib_checked: the last connection's figures.
seq 1 10000 >"$T/ztext"
printf 'wc -c; seq 1 20000; exit 6\n' >"$T/zcommand"
zlib_checked() {
    "$PY" - "$LOG" <<'EOF'
import sys
lines = open(sys.argv[1]).read().split("\n")
last = max(i for i, l in enumerate(lines) if l.startswith("user "))
got = {l.split()[1]: [int(v) for v in l.split()[2:]] for l in lines[last:] if l.startswith("zlib ")}
ok = "compression 6" in lines[last:] and got["in"][0] > 48000 and got["out"][0] > 100000
sys.exit(0 if ok and all(wire * 3 < raw * 2 for raw, wire in got.values()) else 1)
EOF
}
REAL_IN=$T/ztext real real-zlib pw1secret -C -o RSAAuthentication=no tester@127.0.0.1 "$(cat "$T/zcommand")"
e2e_check "ssh1 -C: exit status 6 (got $RC)" [ "$RC" -eq 6 ]
e2e_check "ssh1 -C: its input counted, the output whole" \
    sh -c "head -1 '$T/real-zlib.out' | grep -qx ' *48894' && tail -1 '$T/real-zlib.out' | grep -qx 20000"
e2e_check "server: the real client asked for level 6; both streams compressed" zlib_checked

# Ours. cli NAME vireo-cli-args...: sets RC.
cli() {
    local name=$1
    shift
    # No controlling terminal: a question nobody can answer is refused.
    timeout 30 setsid -w "$E2E_CLI" -v "$@" -ssh -1 -P "$PORT" 127.0.0.1 </dev/null >"$T/$name.out" 2>"$T/$name.err"
    RC=$?
}
printf 'echo vireo-ok; exit 4\n' >"$T/command"
for c in 3des blowfish des; do
    e2e_cli_session "c-$c" "Cipher:s:$c,WARN,aes"
    before=$(wc -l <"$LOG")
    cli "ours-$c" -load "c-$c" -l tester -pw pw1secret -m "$T/command"
    e2e_check "vireo-cli -1 $c: password login, exit status 4 (got $RC)" [ "$RC" -eq 4 ]
    e2e_check "vireo-cli -1 $c: command output" grep -qx vireo-ok "$T/ours-$c.out"
    e2e_check "vireo-cli -1 $c: the server used it" sh -c "tail -n +$((before + 1)) '$LOG' | grep -qx 'cipher $c'"
    e2e_check "vireo-cli -1 $c: the detector ran" grep -q "Installing CRC compensation attack detector" "$T/ours-$c.err"
done
# AES has no SSH-1 form: skipped for the next cipher. A first SSH-1
# cipher below the warning marker is asked about; with nobody to ask it
# is refused before any login.
e2e_cli_session c-aes "Cipher:s:aes,blowfish,WARN,3des,des"
cli ours-aes -load c-aes -l tester -pw pw1secret -m "$T/command"
e2e_check "AES first: skipped, Blowfish used, exit status 4 (got $RC)" \
    sh -c "[ $RC -eq 4 ] && grep -q 'AES not supported in SSH-1, skipping' '$T/ours-aes.err' &&
           grep -q 'Using Blowfish encryption' '$T/ours-aes.err'"
e2e_cli_session c-warn "Cipher:s:WARN,des,3des,blowfish,aes"
before=$(grep -c '^user ' "$LOG")
cli ours-warn -load c-warn -l tester -pw pw1secret -m "$T/command"
e2e_check "below the warning marker: asked, refused, no login (status $RC)" \
    sh -c "[ $RC -ne 0 ] && grep -q 'The first cipher supported by the server is single-DES' '$T/ours-warn.err' &&
           [ \$(grep -c '^user ' '$LOG') -eq $before ]"

# The 9-character password went out among IGNOREs whose strings take
# every length from 0 to 15, in order: the wire lengths are those of any
# password in that range.
e2e_check "camouflage: the password among IGNOREs of string lengths 0 to 15" \
    "$PY" - "$LOG" <<'EOF'
import sys
lines = open(sys.argv[1]).read().split("\n")
# The last password login: the packets after the user name up to the
# first one of the session.
accepted = max(i for i, l in enumerate(lines) if l == "password accepted")
start = max(i for i in range(accepted) if lines[i].startswith("user "))
packets = []
for l in lines[start + 1:]:
    if l.startswith("recv "):
        if l.split()[1] not in ("9", "32"):
            break
        packets.append(l.split()[1:])
# A string of n bytes: type, length and CRC make n + 9, padded to the next 8.
want = [["9" if n == 9 else "32", str(4 + (n + 9) + 8 - (n + 9) % 8)] for n in range(16)]
sys.exit(0 if packets == want else 1)
EOF

# Servers with the quirks get the password in one packet: padded to 64
# bytes inside its string, or as typed.
for q in BugIgnore1:64 BugPlainPW1:9; do
    e2e_cli_session "q-${q%:*}" "${q%:*}:i:2"
    before=$(wc -l <"$LOG")
    cli "ours-${q%:*}" -load "q-${q%:*}" -l tester -pw pw1secret -m "$T/command"
    e2e_check "${q%:*} forced: login, exit status 4 (got $RC)" [ "$RC" -eq 4 ]
    e2e_check "${q%:*} forced: one password packet of ${q#*:} bytes, no IGNORE" \
        sh -c "tail -n +$((before + 1)) '$LOG' | sed -n '/^user/,/^password accepted/p' > '$T/q.log' &&
               grep -qx 'password string ${q#*:}' '$T/q.log' && ! grep -q '^recv 32 ' '$T/q.log'"
done

cli ours-rsa -l tester -i "$T/id" -m "$T/command"
e2e_check "vireo-cli -1: RSA key from ssh-keygen1, exit status 4 (got $RC)" [ "$RC" -eq 4 ]
e2e_check "vireo-cli -1: RSA login output" grep -qx vireo-ok "$T/ours-rsa.out"
e2e_check "vireo-cli -1: no password was needed" sh -c "! grep -q 'password:' '$T/ours-rsa.err'"

# RSA through an agent that holds SSH-1 keys (a scripted one: OpenSSH's
# agent has none). Its key alone; then with a key file the agent does not
# hold, which is used after it.
e2e_start rsa1agent "$PY" "$HERE/ssh1_agent.py" "$T/rsa1agent.sock" "$T/agent.pub"
e2e_wait 50 test -S "$T/rsa1agent.sock" || exit 1
cat "$T/agent.pub" >>"$T/id.pub"
SSH_AUTH_SOCK=$T/rsa1agent.sock cli ours-agent -l tester -m "$T/command"
e2e_check "vireo-cli -1: RSA through the agent, exit status 4 (got $RC)" [ "$RC" -eq 4 ]
e2e_check "agent login: its key list, challenge and response in the Event Log" \
    sh -c "grep -q 'has 1 SSH-1 keys' '$T/ours-agent.err' && grep -q \"Sending .*'s response\" '$T/ours-agent.err' &&
           grep -q 'Authenticated using RSA key \"scripted@agent\" from agent' '$T/ours-agent.err'"
e2e_check "agent login: the agent answered a challenge" grep -qx "request 3" "$T/rsa1agent.log"
head -1 "$T/id.pub" >"$T/id.pub.new" && mv "$T/id.pub.new" "$T/id.pub"
SSH_AUTH_SOCK=$T/rsa1agent.sock cli ours-agent-file -l tester -i "$T/id" -m "$T/command"
e2e_check "key file not in the agent: the file's key logs in, exit status 4 (got $RC)" \
    sh -c "[ $RC -eq 4 ] && grep -q 'Configured key file not in' '$T/ours-agent-file.err' &&
           ! grep -q 'Trying .* key #0' '$T/ours-agent-file.err'"
e2e_stop rsa1agent

timeout 30 setsid -w "$E2E_CLI" -v -C -l tester -pw pw1secret -ssh -1 -P "$PORT" -m "$T/zcommand" 127.0.0.1 \
    <"$T/ztext" >"$T/ours-zlib.out" 2>"$T/ours-zlib.err"
RC=$?
e2e_check "vireo-cli -1 -C: exit status 6 (got $RC)" [ "$RC" -eq 6 ]
e2e_check "vireo-cli -1 -C: its input counted, the output whole" \
    sh -c "head -1 '$T/ours-zlib.out' | grep -qx ' *48894' && tail -1 '$T/ours-zlib.out' | grep -qx 20000"
e2e_check "vireo-cli -1 -C: the Event Log names both directions" \
    sh -c "grep -q 'Initialised zlib (RFC1950) compression' '$T/ours-zlib.err' &&
           grep -q 'Initialised zlib (RFC1950) decompression' '$T/ours-zlib.err'"
e2e_check "server: level 6 asked for; both streams compressed" zlib_checked
cli ours-nocomp -C -l nocomp -pw pw1secret -m "$T/command"
e2e_check "compression refused: the session runs uncompressed, exit status 4 (got $RC)" \
    sh -c "[ $RC -eq 4 ] && grep -q 'Server refused to compress' '$T/ours-nocomp.err' &&
           ! grep -q 'Started compression' '$T/ours-nocomp.err'"

# A server that needs no authentication answers the user name with
# SUCCESS; a refused pty leaves the shell running without one.
cli ours-noauth -l noauth -m "$T/command"
e2e_check "no authentication needed: exit status 4 (got $RC)" \
    sh -c "[ $RC -eq 4 ] && grep -q 'Authentication successful' '$T/ours-noauth.err' &&
           ! grep -q 'password' '$T/ours-noauth.err'"
printf 'echo in-shell; exit 2\n' >"$T/shell-input"
timeout 30 setsid -w "$E2E_CLI" -v -l nopty -pw pw1secret -ssh -1 -P "$PORT" 127.0.0.1 <"$T/shell-input" \
    >"$T/ours-nopty.out" 2>"$T/ours-nopty.err"
RC=$?
e2e_check "pty refused: the shell still runs, exit status 2 (got $RC)" \
    sh -c "[ $RC -eq 2 ] && grep -q in-shell '$T/ours-nopty.out'"
e2e_check "pty refused: noted, and the speeds still logged" \
    sh -c "grep -q 'Server refused to allocate pty' '$T/ours-nopty.err' &&
           grep -q 'Allocated pty (ospeed 38400bps, ispeed 38400bps)' '$T/ours-nopty.err'"

e2e_cli_session tis AuthTIS:i:1
printf 'exit 9\n' >"$T/exit9"
for user in tis tis-lf; do
    # The TIS answer takes the place of the first hidden prompt's.
    cli "ours-$user" -load tis -l "$user" -pw tis-answer -m "$T/exit9"
    e2e_check "vireo-cli -1: TIS login as $user, exit status 9 (got $RC)" [ "$RC" -eq 9 ]
done
e2e_check "TIS: a one-line challenge is part of the instruction" \
    grep -q "Challenge 4711" "$T/ours-tis.err"
e2e_check "TIS: a challenge with a line feed is the prompt, not the instruction" \
    sh -c "grep -q 'Using TIS authentication.' '$T/ours-tis-lf.err' && ! grep -q 'Challenge 4711' '$T/ours-tis-lf.err'"

# Forwardings (local, dynamic, remote), X11 and the agent in one session. The command on the
# server goes through the remote forwarding to a local echo server, runs
# xdpyinfo (and a client with a wrong cookie) on the forwarded display
# and lists the forwarded agent's keys; meanwhile connections come in
# through the local forwarding, and one through a forwarding whose
# destination refuses. The command ends when the test says so.
EPORT=$(e2e_free_port) LPORT=$(e2e_free_port) NPORT=$(e2e_free_port) RPORT=$(e2e_free_port) DPORT=$(e2e_free_port)
DEAD=$(e2e_free_port)
e2e_start echo "$PY" "$HERE/forward_peer.py" echo "$EPORT"
e2e_wait_port "$EPORT" 20 || exit 1
XAUTH_FILE=$T/local.xauth
e2e_start_xvfb "$XAUTH_FILE" || exit 1
export SSH_AUTH_SOCK=$T/agent.sock
e2e_start agent ssh-agent -D -a "$SSH_AUTH_SOCK"
e2e_wait 50 test -S "$SSH_AUTH_SOCK" || exit 1
ssh-keygen -q -t ed25519 -N '' -C forwarded@agent -f "$T/agent_key" && ssh-add -q "$T/agent_key" 2>/dev/null || exit 1
cat >"$T/fcommand" <<EOF
$PY $HERE/forward_peer.py short $RPORT 3 >/dev/null 2>&1; echo remote=\$?
echo "display=\$DISPLAY"
xauth -q -f $T/rx.xauth add "\$DISPLAY" "\$X11_FAKE_PROTO" "\$X11_FAKE_COOKIE"
XAUTHORITY=$T/rx.xauth timeout 10 xdpyinfo >$T/rx.xdpyinfo 2>&1; echo xdpyinfo=\$?
$PY $T/x11_client.py split "\$DISPLAY" 00112233445566778899aabbccddeeff
timeout 10 ssh-add -l; echo agent=\$?
for i in \$(seq 300); do [ -e $T/ldone ] && exit 0; sleep 0.1; done; exit 1
EOF
cp "$HERE/x11_client.py" "$T/x11_client.py"
DISPLAY=:$XNUM XAUTHORITY=$XAUTH_FILE timeout 60 setsid -w "$E2E_CLI" -v -A -X -L "$LPORT:127.0.0.1:$EPORT" \
    -L "$NPORT:127.0.0.1:$DEAD" -D "$DPORT" -R "$RPORT:127.0.0.1:$EPORT" -l tester -pw pw1secret -ssh -1 -P "$PORT" \
    -m "$T/fcommand" 127.0.0.1 </dev/null >"$T/ours-fwd.out" 2>"$T/ours-fwd.err" &
FWD=$!
e2e_wait_port "$LPORT" 20
e2e_check "-L over SSH-1: three short connections echoed" "$PY" "$HERE/forward_peer.py" short "$LPORT" 3
e2e_check "-L over SSH-1: two connections of 300 KB each way, every byte back" \
    "$PY" "$HERE/forward_peer.py" load "$LPORT" 2 300000
e2e_check "-L to a refusing destination: the connection is closed" "$PY" - "$NPORT" <<'EOF'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
s.settimeout(10)
sys.exit(0 if s.recv(10) == b"" else 1)
EOF
e2e_check "-D over SSH-1: a SOCKS 4 request reaches the echo server" "$PY" - "$DPORT" "$EPORT" <<'EOF'
import socket, struct, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
s.settimeout(10)
s.sendall(struct.pack(">BBH4s", 4, 1, int(sys.argv[2]), bytes([127, 0, 0, 1])) + b"u\0" + b"through socks\n")
got = b""
while len(got) < 8 + 14:
    data = s.recv(100)
    if not data:
        break
    got += data
sys.exit(0 if got[:2] == b"\0\x5a" and got[8:] == b"through socks\n" else 1)
EOF
touch "$T/ldone"
wait "$FWD"
RC=$?
out() { tr -d '\r' <"$T/ours-fwd.out" | grep -qx -- "$1"; }
e2e_check "forwarding session: exit status 0 (got $RC)" [ "$RC" -eq 0 ]
e2e_check "-R over SSH-1: the server's connections reached the echo server" out remote=0
e2e_check "-R over SSH-1: asked for with the destination, granted" \
    sh -c "grep -qx 'remote forward $RPORT 127.0.0.1 $EPORT' '$LOG' &&
           grep -q 'Remote port forwarding from $RPORT enabled' '$T/ours-fwd.err'"
e2e_check "-L refused: the Event Log says so" grep -q "Forwarded connection refused by server$" "$T/ours-fwd.err"
e2e_check "every channel closed on both sides" "$PY" - "$LOG" <<'EOF'
import sys
lines = open(sys.argv[1]).read().split("\n")
last = max(i for i, l in enumerate(lines) if l.startswith("user "))
opened = sum(1 for l in lines[last:] if l.startswith(("port open 127", "open confirmed ")))
closed = sum(1 for l in lines[last:] if l.startswith("channel closed "))
sys.exit(0 if opened >= 10 and opened == closed else 1)
EOF
e2e_check "X11 over SSH-1: xdpyinfo reaches the local display" \
    sh -c "grep -qx xdpyinfo=0 '$T/ours-fwd.out' && grep -q 'dimensions: *640x480 pixels' '$T/rx.xdpyinfo'"
e2e_check "X11 over SSH-1: a fake MIT cookie of 16 bytes, screen number sent" \
    grep -qx "x11 MIT-MAGIC-COOKIE-1 32 0" "$LOG"
e2e_check "X11 over SSH-1: a wrong cookie is refused" \
    sh -c "tr -d '\r' <'$T/ours-fwd.out' | grep -q 'refused: .*MIT-MAGIC-COOKIE-1 data did not match'"
e2e_check "agent forwarding over SSH-1: the server lists the local agent's key" \
    sh -c "tr -d '\r' <'$T/ours-fwd.out' | grep -q 'forwarded@agent (ED25519)' &&
           tr -d '\r' <'$T/ours-fwd.out' | grep -qx agent=0"
[ "$RC" -eq 0 ] || tail -20 "$T/ours-fwd.err" >&2

# Hostile servers: the connection ends with the message, and memory stays
# bounded (a client that believed the 2 GB length, or kept what followed
# it, would hold far more).
hostile() {  # NAME USER [ARGS]
    local name=$1 user=$2
    shift 2
    "$PY" - "$T/$name" "$E2E_CLI" -v -ssh -1 -P "$PORT" -l "$user" -pw pw1secret "$@" 127.0.0.1 <<'EOF'
import resource, subprocess, sys
base = sys.argv[1]
with open(base + ".out", "w") as out, open(base + ".err", "w") as err:
    rc = subprocess.run(sys.argv[2:], stdin=subprocess.DEVNULL, stdout=out, stderr=err, timeout=30).returncode
print(rc, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024)
EOF
}
read -r RC MB < <(hostile hostile-length hostile-length)
e2e_check "hostile length: status 1 (got $RC)" [ "$RC" -eq 1 ]
e2e_check "hostile length: the message" \
    grep -q "Extremely large packet length from server suggests data stream corruption" "$T/hostile-length.err"
e2e_check "hostile length: at most 200 MB resident (got $MB MB)" [ "$MB" -le 200 ]
read -r RC MB < <(hostile attack attack)
e2e_check "attack pattern: status 1 (got $RC)" [ "$RC" -eq 1 ]
e2e_check "attack pattern: the message" grep -q "Network attack (CRC compensation) detected!" "$T/attack.err"
e2e_check "attack pattern: at most 200 MB resident (got $MB MB)" [ "$MB" -le 200 ]
read -r RC MB < <(hostile zbomb zbomb -C)
e2e_check "decompression bomb: status 1 (got $RC)" [ "$RC" -eq 1 ]
e2e_check "decompression bomb: the message" \
    grep -q "Zlib decompression of a packet went past the largest packet allowed" "$T/zbomb.err"
e2e_check "decompression bomb: at most 200 MB resident (got $MB MB)" [ "$MB" -le 200 ]
e2e_check "server: no handshake failed" sh -c "! grep -q '^error:' '$LOG'"
[ "$E2E_FAILURES" -eq 0 ] || sed 's/^/  server: /' "$LOG" | tail -40 >&2
e2e_finish
