#!/usr/bin/env bash
# The SSH test servers, proven with OpenSSH's own client: logins with a
# password and with keyboard-interactive to sshd in both configurations and
# to Dropbear, each host key kind, the older algorithms only where they were
# added, a wrong password refused by PAM, and the fault relay flipping,
# cutting and delaying the server's stream exactly as told.
set -uo pipefail
source "$(dirname "$0")/ssh_peers.sh"
PEERS_TIME_LIMIT=60 peers_enter "$0" "$@"

# Inside the namespace.
T=$PEERS_TMP
peers_account
peers_host_keys
peers_start_sshd sshd default || exit 1
SSHD=$PEERS_PORT
peers_start_sshd sshd_legacy legacy || exit 1
LEGACY=$PEERS_PORT
peers_start_dropbear dropbear || exit 1
DROPBEAR=$PEERS_PORT

# Runs peers_ssh and sets OUT (standard output), ERR and RC.
run_ssh() {
    peers_ssh "$@" >"$T/out" 2>"$T/err"
    RC=$?
    OUT=$(tr -d '\0' <"$T/out")
    ERR=$(cat "$T/err")
}

# Logs in, runs `echo ok; exit 3` and expects "ok" and status 3.
# login_case WHAT PORT [ssh options ...]
login_case() {
    local what=$1 port=$2
    shift 2
    run_ssh "$port" "$@" -- 'echo ok; exit 3'
    e2e_check "$what: output ok and exit status 3 (got $RC, '$OUT')" [ "$RC" -eq 3 -a "$OUT" = ok ]
    [ "$RC" -eq 3 ] || sed 's/^/  ssh: /' "$T/err" >&2
}

pw=(-o PreferredAuthentications=password)
kbd=(-o PreferredAuthentications=keyboard-interactive)
login_case "sshd default, password" "$SSHD" "${pw[@]}"
login_case "sshd default, keyboard-interactive" "$SSHD" "${kbd[@]}"
login_case "sshd legacy, password" "$LEGACY" "${pw[@]}"
login_case "sshd legacy, keyboard-interactive" "$LEGACY" "${kbd[@]}"
login_case "Dropbear, password" "$DROPBEAR" "${pw[@]}"

# The account is the one the namespace added, with its home.
run_ssh "$SSHD" -- 'id -un; pwd'
e2e_check "sshd: the session runs as $PEERS_USER in its home" [ "$OUT" = "$PEERS_USER"$'\n'"$T/home" ]

# Every host key each server was given is offered.
for alg in ssh-ed25519 ecdsa-sha2-nistp256 rsa-sha2-512 rsa-sha2-256; do
    login_case "sshd host key $alg" "$SSHD" -o "HostKeyAlgorithms=$alg"
done
for alg in ssh-ed25519 ecdsa-sha2-nistp256 rsa-sha2-256 ssh-dss; do
    login_case "Dropbear host key $alg" "$DROPBEAR" -o "HostKeyAlgorithms=$alg"
done

# The older algorithms: taken by the legacy sshd, refused by the default one.
legacy_cases=(
    "HostKeyAlgorithms=ssh-rsa"
    "KexAlgorithms=diffie-hellman-group1-sha1"
    "KexAlgorithms=diffie-hellman-group14-sha1"
    "Ciphers=aes128-cbc" "Ciphers=aes192-cbc" "Ciphers=aes256-cbc" "Ciphers=3des-cbc"
    "MACs=hmac-sha1-96" "MACs=hmac-md5"
)
for option in "${legacy_cases[@]}"; do
    login_case "sshd legacy takes $option" "$LEGACY" -o "$option"
    # A cipher with its own MAC would make any MAC list irrelevant.
    run_ssh "$SSHD" -o LogLevel=INFO -o "$option" -o Ciphers=aes128-ctr -- 'echo ok'
    e2e_check "sshd default refuses $option (got $RC)" \
        eval '[ "$RC" -eq 255 ] && grep -q "no matching" <<<"$ERR"'
done

# A wrong password is checked and refused for real.
PEERS_ASKPASS_ANSWER=not-the-password run_ssh "$SSHD" "${pw[@]}" -- 'echo ok'
e2e_check "sshd: wrong password refused (got $RC)" eval '[ "$RC" -eq 255 -a -z "$OUT" ] && grep -q "Permission denied" <<<"$ERR"'
PEERS_ASKPASS_ANSWER=not-the-password run_ssh "$DROPBEAR" "${pw[@]}" -- 'echo ok'
e2e_check "Dropbear: wrong password refused (got $RC)" eval '[ "$RC" -eq 255 -a -z "$OUT" ] && grep -q "Permission denied" <<<"$ERR"'

# The relay itself, on the server's version line: byte counts exact.
# relay_read PORT -> everything the relay sends until it closes, or 2 s
# of silence after the first line, as hex.
relay_read() {
    python3 - "$1" <<'EOF'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
data = b""
try:
    while b"\n" not in data or len(data) < 64:
        chunk = s.recv(4096)
        if not chunk:
            break
        data += chunk
except socket.timeout:
    pass
print(data.hex())
EOF
}
banner=$(printf 'SSH-2.0-OpenSSH' | od -An -tx1 | tr -d ' \n')
peers_start_relay relay_plain "$SSHD" || exit 1
PLAIN=$PEERS_PORT
got=$(relay_read "$PLAIN")
e2e_check "relay without faults passes the version line" [ "${got:0:30}" = "$banner" ]
peers_start_relay relay_flip "$SSHD" --flip 4:0x20 || exit 1
got=$(relay_read "$PEERS_PORT")
# "SSH-2" with 0x20 on the '2' (0x32) at offset 4 gives 0x12.
e2e_check "relay flips exactly the byte at offset 4 (got ${got:0:30})" \
    [ "${got:0:8}" = "${banner:0:8}" -a "${got:8:2}" = 12 -a "${got:10:20}" = "${banner:10:20}" ]
peers_start_relay relay_cut "$SSHD" --cut 7 || exit 1
got=$(relay_read "$PEERS_PORT")
e2e_check "relay cuts after exactly 7 bytes (got $got)" [ "$got" = "${banner:0:14}" ]
e2e_stop relay_flip
e2e_stop relay_cut

# Through the relay with OpenSSH: a clean relay carries a session whole,
# one flipped byte deep in the encrypted output breaks the MAC, a cut ends
# the session short, a delay only slows it.
bulk='head -c 300000 /dev/zero; exit 4'
run_ssh "$PLAIN" -- "$bulk"
e2e_check "ssh through the clean relay: 300000 bytes and status 4 (got $RC, ${#OUT})" \
    eval '[ "$RC" -eq 4 ] && [ "$(wc -c <"$T/out")" -eq 300000 ]'
e2e_stop relay_plain

peers_start_relay relay_flip2 "$SSHD" --flip 150000 || exit 1
# ssh reports a failed negotiation or a bad MAC only from LogLevel INFO up.
run_ssh "$PEERS_PORT" -o LogLevel=INFO -- "$bulk"
e2e_check "ssh through a flipped byte fails with a MAC error (got $RC)" \
    eval '[ "$RC" -eq 255 ] && grep -qiE "corrupted mac|message authentication code incorrect" <<<"$ERR"'
[ "$RC" -eq 255 ] || sed 's/^/  ssh: /' "$T/err" >&2
e2e_stop relay_flip2

peers_start_relay relay_cut2 "$DROPBEAR" --cut 150000 || exit 1
run_ssh "$PEERS_PORT" -- "$bulk"
e2e_check "ssh through a cut stream fails short (got $RC, $(wc -c <"$T/out") bytes)" \
    eval '[ "$RC" -eq 255 ] && [ "$(wc -c <"$T/out")" -lt 150000 ]'
e2e_stop relay_cut2

peers_start_relay relay_delay "$SSHD" --delay 1500 --delay-at 2000 || exit 1
start=$(date +%s%N)
run_ssh "$PEERS_PORT" -- 'echo ok; exit 3'
ms=$((($(date +%s%N) - start) / 1000000))
e2e_check "ssh through a 1.5 s delay logs in and takes at least 1.5 s (got $RC, ${ms} ms)" \
    [ "$RC" -eq 3 -a "$OUT" = ok -a "$ms" -ge 1500 ]
e2e_stop relay_delay

e2e_finish
