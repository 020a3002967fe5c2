#!/usr/bin/env bash
# vireo-cli -ssh against real servers: OpenSSH sshd and Dropbear on
# 127.0.0.1 with their own host keys and configuration, and a test account
# that exists only inside a private mount namespace (copies of passwd,
# shadow and group bind-mounted over the real ones, real PAM). Logs in
# with a password, runs a command, checks its output and exit status, and
# does so over every cipher, MAC and key exchange both sides share.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

if [ "${VIREO_SSH_NS:-}" != 1 ]; then
    e2e_init
    for tool in /usr/sbin/sshd /usr/sbin/dropbear /usr/bin/dropbearkey ssh-keygen unshare; do
        command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
    done
    chmod 755 "$E2E_TMP"
    # Everything below runs in the private namespace; nothing outside it
    # sees the account or the mounts.
    VIREO_SSH_NS=1 E2E_TMP=$E2E_TMP timeout 150 unshare -m --propagation private bash "$0" "$@"
    rc=$?
    [ $rc -eq 124 ] && echo "FAIL: the SSH tests ran out of time" >&2
    exit $rc
fi

# Inside the namespace.
E2E_NAMES=()
trap 'for n in "${E2E_NAMES[@]}"; do e2e_stop "$n"; done' EXIT
T=$E2E_TMP
USER_NAME=vireotest
PASS='Corvid-7-pass'
DRIVER=$(dirname "$0")/ssh_driver.py

cp /etc/passwd /etc/shadow /etc/group "$T/"
mkdir -p "$T/home"
hash=$(openssl passwd -6 "$PASS")
echo "$USER_NAME:x:4242:4242:Vireo test:$T/home:/bin/sh" >>"$T/passwd"
echo "$USER_NAME:$hash:19000:0:99999:7:::" >>"$T/shadow"
echo "$USER_NAME:x:4242:" >>"$T/group"
chown 4242:4242 "$T/home"
for f in passwd shadow group; do
    mount --bind "$T/$f" "/etc/$f" || { echo "FAIL: cannot bind-mount /etc/$f" >&2; exit 1; }
done
# The login-uid module cannot write in a container; the copy of the PAM
# stack used here leaves it out.
grep -v pam_loginuid /etc/pam.d/sshd >"$T/pam_sshd"
mount --bind "$T/pam_sshd" /etc/pam.d/sshd
# sshd wants its privilege-separation directory.
mkdir -p "$T/run_sshd"
if [ -d /run/sshd ]; then mount --bind "$T/run_sshd" /run/sshd; else mount -t tmpfs tmpfs /run && mkdir -p /run/sshd; fi

ssh-keygen -q -t rsa -b 2048 -N '' -f "$T/sshd_rsa" || exit 1
ssh-keygen -q -t ed25519 -N '' -f "$T/sshd_ed25519" || exit 1
for bits in 256 384 521; do ssh-keygen -q -t ecdsa -b $bits -N '' -f "$T/sshd_ecdsa$bits" || exit 1; done
dropbearkey -t rsa -s 2048 -f "$T/dropbear_rsa" >/dev/null 2>&1 || exit 1
dropbearkey -t ed25519 -f "$T/dropbear_ed25519" >/dev/null 2>&1 || exit 1

cat >"$T/sshd_config" <<EOF
ListenAddress 127.0.0.1
HostKey $T/sshd_rsa
HostKey $T/sshd_ed25519
HostKey $T/sshd_ecdsa256
HostKey $T/sshd_ecdsa384
HostKey $T/sshd_ecdsa521
PidFile none
UsePAM yes
PasswordAuthentication yes
KbdInteractiveAuthentication no
PermitRootLogin no
PubkeyAuthentication no
HostKeyAlgorithms +ssh-rsa
KexAlgorithms +diffie-hellman-group14-sha1,diffie-hellman-group1-sha1
Ciphers +aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc
MACs +hmac-sha1-96,hmac-md5
EOF

# Runs vireo-cli on a terminal (the console asks its questions there)
# with the remote command given through -m; sets OUT and RC.
# run_client PORT COMMAND [options...]
run_client() {
    local port=$1 command=$2
    shift 2
    printf '%s\n' "$command" >"$T/command"
    python3 "$DRIVER" 20 "$T/out" "$E2E_CLI" -ssh -l "$USER_NAME" -pw "$PASS" -P "$port" -m "$T/command" \
        "$@" 127.0.0.1
    RC=$?
    OUT=$(tr -d '\r' <"$T/out")
}

start_sshd() {
    local name=$1 port=$2
    shift 2
    e2e_start "$name" /usr/sbin/sshd -D -e -f "$T/sshd_config" -p "$port" "$@"
    e2e_wait_port "$port" 5
}

# Default settings against OpenSSH.
PORT=$(e2e_free_port)
start_sshd sshd "$PORT" || exit 1
run_client "$PORT" 'echo "vireo:$(id -un)"; exit 3' -v
e2e_check "OpenSSH: command output arrives" grep -q "vireo:$USER_NAME" <<<"$OUT"
e2e_check "OpenSSH: exit status 3 is passed on (got $RC)" [ "$RC" -eq 3 ]
# Both fingerprint forms, as ssh-keygen prints them.
md5_fp=$(ssh-keygen -l -E md5 -f "$T/sshd_ed25519.pub" | awk '{ sub(/^MD5:/, "", $2); print $2 }')
sha256_fp=$(ssh-keygen -l -E sha256 -f "$T/sshd_ed25519.pub" | awk '{ print $2 }')
e2e_check "OpenSSH: ed25519 host key offered with its MD5 fingerprint" \
    grep -qx "Fingerprint: ssh-ed25519 255 $md5_fp" <<<"$OUT"
e2e_check "OpenSSH: and its SHA-256 fingerprint beside it" grep -qx "ssh-ed25519 255 $sha256_fp" <<<"$OUT"
e2e_check "OpenSSH: strongest shared algorithms chosen" \
    grep -q "Initialised ChaCha20-Poly1305 client->server encryption" <<<"$OUT"
e2e_check "OpenSSH: strict key exchange agreed" grep -q "Server supports strict key exchange" <<<"$OUT"
e2e_check "OpenSSH: post-quantum hybrid key exchange by default" \
    grep -q "Doing sntrup761 / Curve25519 hybrid key exchange with hash SHA-512" <<<"$OUT"
[ "$RC" -eq 3 ] || sed 's/^/  client: /' "$T/out" >&2
# OpenSSH's own client against the same server makes the same choices; it
# stops at login.
ssh_v=$(timeout 20 ssh -v -p "$PORT" -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
    -o PreferredAuthentications=none \
    "$USER_NAME@127.0.0.1" true 2>&1)
their_kex=$(sed -n 's/.*kex: algorithm: //p' <<<"$ssh_v" | tr -d '\r')
their_hk=$(sed -n 's/.*kex: host key algorithm: //p' <<<"$ssh_v" | tr -d '\r')
their_cipher=$(sed -n 's/.*kex: client->server cipher: \([^ ]*\) .*/\1/p' <<<"$ssh_v" | tr -d '\r')
e2e_check "OpenSSH: ssh -v chose $their_kex and $their_hk; so did we" \
    eval 'grep -q "key exchange method $their_kex\$" <<<"$OUT" && grep -q "Host key algorithm $their_hk\$" <<<"$OUT"'
e2e_check "OpenSSH: ssh -v chose the same cipher (it chose '$their_cipher')" \
    [ "$their_cipher" = chacha20-poly1305@openssh.com ]

# A wrong password is refused and the client ends with an error.
PASS_SAVED=$PASS
PASS=wrong
run_client "$PORT" true -v
PASS=$PASS_SAVED
e2e_check "OpenSSH: wrong password is denied" grep -q "Access denied" <<<"$OUT"
e2e_check "OpenSSH: failed login does not report success (got $RC)" [ "$RC" -ne 0 ]

# A terminal for the command (-t after -m) with the size we ask for.
run_client "$PORT" 'tty; stty size; exit 0' -t
e2e_check "OpenSSH: pty allocated for the command" grep -q "^/dev/pts/" <<<"$OUT"
e2e_check "OpenSSH: pty has the configured size" grep -q "^24 80$" <<<"$OUT"

# Exit on a signal: the status follows the signal's name.
run_client "$PORT" 'kill -TERM $$'
e2e_check "OpenSSH: exit on SIGTERM gives status 143 (got $RC)" [ "$RC" -eq 143 ]

# Bulk output: the channel window is re-opened as the terminal drains.
run_client "$PORT" 'head -c 400000 /dev/zero | tr "\\0" x; echo; echo bulk-end'
count=$(tr -cd x <<<"$OUT" | wc -c)
e2e_check "OpenSSH: 400000 bytes of output arrive intact (got $count)" [ "$count" -eq 400000 ]
e2e_check "OpenSSH: bulk output ends properly" grep -q "^bulk-end$" <<<"$OUT"
e2e_stop sshd

# Keyboard-interactive through PAM, password method switched off.
PORT=$(e2e_free_port)
start_sshd sshd_ki "$PORT" -o KbdInteractiveAuthentication=yes -o PasswordAuthentication=no || exit 1
run_client "$PORT" 'echo ki-ok; exit 4' -v
e2e_check "OpenSSH: keyboard-interactive login (got $RC)" eval '[ "$RC" -eq 4 ] && grep -q ki-ok <<<"$OUT"'
e2e_check "OpenSSH: keyboard-interactive was the method used" \
    grep -q "Using keyboard-interactive authentication" <<<"$OUT"
[ "$RC" -eq 4 ] || sed 's/^/  client: /' "$T/out" >&2
e2e_stop sshd_ki

# The matrix: each server offers exactly one choice of the kind tested
# (MACs with a cipher that uses one). Options, then what the event log
# must say when a case names a cipher or MAC.
matrix=(
    "Ciphers=aes128-ctr" "Ciphers=aes192-ctr" "Ciphers=aes256-ctr"
    "Ciphers=aes128-cbc" "Ciphers=aes192-cbc" "Ciphers=aes256-cbc" "Ciphers=3des-cbc"
    "Ciphers=chacha20-poly1305@openssh.com|ChaCha20-Poly1305 server->client encryption"
    "Ciphers=aes128-gcm@openssh.com|AES-128 GCM server->client encryption"
    "Ciphers=aes256-gcm@openssh.com|AES-256 GCM server->client encryption"
    "Ciphers=aes128-ctr MACs=hmac-sha2-256|HMAC-SHA-256 server->client MAC"
    "Ciphers=aes128-ctr MACs=hmac-sha2-512|HMAC-SHA-512 server->client MAC"
    "Ciphers=aes128-ctr MACs=hmac-sha2-256-etm@openssh.com|HMAC-SHA-256 (encrypt-then-MAC) server->client MAC"
    "Ciphers=aes256-ctr MACs=hmac-sha2-512-etm@openssh.com|HMAC-SHA-512 (encrypt-then-MAC) server->client MAC"
    "Ciphers=aes128-cbc MACs=hmac-sha1-etm@openssh.com|HMAC-SHA1 (encrypt-then-MAC) server->client MAC"
    "Ciphers=aes128-ctr MACs=hmac-sha1|HMAC-SHA1 server->client MAC"
    "Ciphers=aes128-ctr MACs=hmac-sha1-96|HMAC-SHA1-96 server->client MAC"
    "Ciphers=aes128-ctr MACs=hmac-md5|HMAC-MD5 server->client MAC"
    "KexAlgorithms=diffie-hellman-group-exchange-sha256" "KexAlgorithms=diffie-hellman-group-exchange-sha1"
    "KexAlgorithms=diffie-hellman-group14-sha256" "KexAlgorithms=diffie-hellman-group14-sha1"
    "KexAlgorithms=diffie-hellman-group1-sha1"
    "KexAlgorithms=curve25519-sha256" "KexAlgorithms=curve25519-sha256@libssh.org"
    "KexAlgorithms=ecdh-sha2-nistp256" "KexAlgorithms=ecdh-sha2-nistp384" "KexAlgorithms=ecdh-sha2-nistp521"
    "HostKeyAlgorithms=ssh-rsa" "HostKeyAlgorithms=rsa-sha2-256" "HostKeyAlgorithms=rsa-sha2-512"
    "HostKeyAlgorithms=ssh-ed25519" "HostKeyAlgorithms=ecdsa-sha2-nistp256"
    "HostKeyAlgorithms=ecdsa-sha2-nistp384" "HostKeyAlgorithms=ecdsa-sha2-nistp521"
    "KexAlgorithms=sntrup761x25519-sha512@openssh.com"
)
for entry in "${matrix[@]}"; do
    options=${entry%%|*}
    expect=
    [[ "$entry" == *"|"* ]] && expect=${entry#*|}
    sshd_options=()
    for o in $options; do sshd_options+=(-o "$o"); done
    PORT=$(e2e_free_port)
    start_sshd "sshd_m" "$PORT" "${sshd_options[@]}" || { E2E_FAILURES=$((E2E_FAILURES + 1)); continue; }
    run_client "$PORT" 'echo matrix-ok; exit 0' -v
    e2e_check "OpenSSH $options: login, output and status 0 (got $RC)" \
        eval '[ "$RC" -eq 0 ] && grep -q matrix-ok <<<"$OUT"'
    [ -z "$expect" ] || e2e_check "OpenSSH $options: $expect" grep -qF "Initialised $expect" <<<"$OUT"
    [ "$RC" -eq 0 ] || sed 's/^/  client: /' "$T/out" >&2
    e2e_stop sshd_m
done

# Dropbear.
PORT=$(e2e_free_port)
e2e_start dropbear /usr/sbin/dropbear -F -E -p "127.0.0.1:$PORT" -r "$T/dropbear_rsa" -P "$T/dropbear.pid"
e2e_wait_port "$PORT" 5 || exit 1
run_client "$PORT" 'echo "dropbear:$(id -un)"; exit 5' -v
e2e_check "Dropbear: command output arrives" grep -q "dropbear:$USER_NAME" <<<"$OUT"
e2e_check "Dropbear: its default ChaCha20-Poly1305 is used" \
    grep -q "Initialised ChaCha20-Poly1305 server->client encryption" <<<"$OUT"
e2e_check "Dropbear: exit status 5 is passed on (got $RC)" [ "$RC" -eq 5 ]
[ "$RC" -eq 5 ] || sed 's/^/  client: /' "$T/out" >&2
e2e_stop dropbear

# Dropbear whose only host key is ed25519.
PORT=$(e2e_free_port)
e2e_start dropbear_ed /usr/sbin/dropbear -F -E -p "127.0.0.1:$PORT" -r "$T/dropbear_ed25519" -P "$T/dropbear_ed.pid"
e2e_wait_port "$PORT" 5 || exit 1
run_client "$PORT" 'echo "dropbear-ed:$(id -un)"; exit 6' -v
e2e_check "Dropbear ed25519 only: login, output and status (got $RC)" \
    eval '[ "$RC" -eq 6 ] && grep -q "dropbear-ed:$USER_NAME" <<<"$OUT"'
e2e_check "Dropbear ed25519 only: curve25519 and the ed25519 key were used" \
    eval 'grep -q "key exchange method curve25519-sha256" <<<"$OUT" && grep -q "Host key algorithm ssh-ed25519$" <<<"$OUT"'
[ "$RC" -eq 6 ] || sed 's/^/  client: /' "$T/out" >&2
e2e_stop dropbear_ed

e2e_finish
