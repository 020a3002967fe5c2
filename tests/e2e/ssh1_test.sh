#!/usr/bin/env bash
# SSH-1 against the scripted server (ssh1_server.py): first the real
# SSH-1 client of openssh-client-ssh1 logs in to it with a password, an
# RSA key made by its ssh-keygen1 and TIS, so the server is held to a
# real implementation; then vireo-cli -1 with each cipher, the password
# (its camouflage seen by the server), the RSA key and TIS, returning the
# command's exit status; then a hostile packet length and the CRC
# compensation attack pattern, which end the connection with bounded
# memory. One server serves every case.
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
        -o BatchMode=no -p "$PORT" "$@" </dev/null >"$T/$name.out" 2>"$T/$name.err"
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

# Hostile servers: the connection ends with the message, and memory stays
# bounded (a client that believed the 2 GB length, or kept what followed
# it, would hold far more).
hostile() {  # NAME USER
    "$PY" - "$T/$1" "$E2E_CLI" -v -ssh -1 -P "$PORT" -l "$2" -pw x 127.0.0.1 <<'EOF'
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
e2e_check "server: no handshake failed" sh -c "! grep -q '^error:' '$LOG'"
[ "$E2E_FAILURES" -eq 0 ] || sed 's/^/  server: /' "$LOG" | tail -40 >&2
e2e_finish
