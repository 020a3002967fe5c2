#!/usr/bin/env bash
# Public-key login with key files against real servers that refuse
# passwords: vireo-cli -i with keys made here by ssh-keygen (RSA 2048 and
# 3072, DSA 1024, ed25519, ECDSA 256, 384 and 521) in every format it
# writes, converted by openssl (encrypted PKCS #8; ed25519 as PKCS #8
# from openssl genpkey), and written in our own format by
# tests/crypto/own_keyfile_writer.py. Passphrases are typed on the
# terminal; a wrong one is asked again. RSA signs with the strongest
# SHA-2 signature the server's server-sig-algs names. An
# SSH-1 key file and a damaged file are reported and the login goes on to
# the next method.
set -uo pipefail
source "$(dirname "$0")/ssh_peers.sh"
PEERS_TIME_LIMIT=150 peers_enter "$0" "$@"

# Inside the namespace.
T=$PEERS_TMP
K=$T/keys
DRIVER=$(dirname "$0")/ssh_hostkey_driver.py
WRITER=$E2E_ROOT/tests/crypto/own_keyfile_writer.py
export XDG_CONFIG_HOME=$T/config HOME=$T/client_home
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$K"
peers_account
peers_host_keys

# The three keys; every other file is a conversion of one of them.
ssh-keygen -q -t rsa -b 2048 -N '' -C rsa2048 -f "$K/rsa2048" || exit 1
ssh-keygen -q -t rsa -b 3072 -N '' -C rsa3072 -f "$K/rsa3072" || exit 1
ssh-keygen -q -t dsa -b 1024 -N '' -C dsa1024 -f "$K/dsa1024" || exit 1
ssh-keygen -q -t ed25519 -N '' -C ed25519 -f "$K/ed25519" || exit 1
for bits in 256 384 521; do ssh-keygen -q -t ecdsa -b $bits -N '' -C ecdsa$bits -f "$K/ecdsa$bits" || exit 1; done
# ssh-keygen writes ed25519 keys only as openssh-key-v1: the PKCS #8 key
# comes from openssl, its public line from the writer.
openssl genpkey -algorithm ed25519 -out "$K/ed25519_p8" || exit 1
python3 "$WRITER" "$K/ed25519_p8" ed25519 "$K/own2_ed25519.vrx" --comment 'own ed25519' \
    --public-line "$K/ed25519_p8.pub" || exit 1
cat "$K/rsa2048.pub" "$K/rsa3072.pub" "$K/dsa1024.pub" "$K/ed25519.pub" "$K/ecdsa256.pub" "$K/ecdsa384.pub" \
    "$K/ecdsa521.pub" "$K/ed25519_p8.pub" >"$PEERS_HOME/.ssh/authorized_keys"
chown -R "$PEERS_UID:$PEERS_UID" "$PEERS_HOME/.ssh"
chmod 600 "$PEERS_HOME/.ssh/authorized_keys"

# convert NAME FROM PASSPHRASE [ssh-keygen options]: a copy of key FROM
# rewritten by ssh-keygen -p (with its .pub beside it).
convert() {
    local name=$1 from=$2 pass=$3
    shift 3
    cp "$K/$from" "$K/$name"
    cp "$K/$from.pub" "$K/$name.pub"
    ssh-keygen -q -p -P '' -N "$pass" "$@" -f "$K/$name" >/dev/null || { echo "FAIL: ssh-keygen -p $name" >&2; exit 1; }
}
convert rsa2048_openssh_ctr rsa2048 'pass phrase'
convert rsa3072_openssh_cbc rsa3072 'secret' -Z aes192-cbc
convert rsa2048_pem rsa2048 '' -m PEM
convert rsa2048_pem_enc rsa2048 'secret' -m PEM
convert rsa3072_pkcs8 rsa3072 '' -m PKCS8

cp "$K/dsa1024" "$K/dsa1024_pem" && ssh-keygen -q -p -P '' -N '' -m PEM -f "$K/dsa1024_pem" >/dev/null
convert dsa1024_pkcs8_enc dsa1024 'secret' -m PKCS8
# openssl's encrypted PKCS #8, alone: without a .pub the passphrase is
# asked before the key can be offered.
openssl pkcs8 -topk8 -v2 aes256 -passout pass:secret -in "$K/rsa2048_pem" -out "$K/rsa2048_p8_openssl" || exit 1
python3 "$WRITER" "$K/rsa2048_pem" rsa "$K/own2_enc.vrx" --passphrase 'own pass' --comment 'own v2' || exit 1
python3 "$WRITER" "$K/rsa3072_pkcs8" rsa "$K/own1.vrx" --version 1 --comment 'own v1' || exit 1
python3 "$WRITER" "$K/dsa1024_pem" dsa "$K/own2_dsa.vrx" --comment 'own dsa' || exit 1
python3 "$WRITER" "$K/rsa2048_pem" rsa "$K/ssh1.key" --ssh1 || exit 1
convert ed25519_openssh_enc ed25519 'pass phrase'
convert ecdsa384_openssh_cbc ecdsa384 'secret' -Z aes256-cbc
convert ecdsa521_pem ecdsa521 '' -m PEM
convert ecdsa256_pem_enc ecdsa256 'secret' -m PEM
convert ecdsa384_pkcs8 ecdsa384 '' -m PKCS8
convert ecdsa521_pkcs8_enc ecdsa521 'secret' -m PKCS8
openssl pkcs8 -topk8 -v2 aes256 -passout pass:secret -in "$K/ed25519_p8" -out "$K/ed25519_p8_enc" || exit 1
cp "$K/ed25519_p8.pub" "$K/ed25519_p8_enc.pub"
python3 "$WRITER" "$K/ecdsa521_pem" ecdsa "$K/own2_ecdsa521_enc.vrx" --passphrase 'own pass' --comment 'own ecdsa' ||
    exit 1
head -c 600 "$K/rsa2048" >"$K/truncated"

# run NAME PORT KEY [--passphrase P ...]: vireo-cli -v -i KEY runs "echo key-ok"; sets RC and LOG.
run() {
    local name=$1 port=$2 key=$3 start
    shift 3
    printf 'echo key-ok\n' >"$T/command"
    start=$(date +%s%N)
    python3 "$DRIVER" "$@" 30 y /dev/null "$T/$name.out" "$T/$name.tty" "$E2E_CLI" -ssh -v -l "$PEERS_USER" \
        -P "$port" -m "$T/command" -i "$key" 127.0.0.1
    RC=$?
    LOG=$(cat "$T/$name.tty")
    SHOW=$T/$name.tty
    echo "  ($name: $((($(date +%s%N) - start) / 1000000)) ms)"
}
logged_in() { [ $RC -eq 0 ] && grep -q key-ok "$T/$1.out"; }
count() { grep -c -- "$1" <<<"$LOG"; }
show() { sed "s/^/  tty: /" "$SHOW" | tail -25 >&2; }
check() {
    local what=$1
    shift
    e2e_check "$what" "$@" || show
}

peers_start_sshd sshd default -o PasswordAuthentication=no -o KbdInteractiveAuthentication=no \
    -o PubkeyAcceptedAlgorithms=+ssh-rsa,ssh-dss || exit 1
SSHD=$PEERS_PORT

# name key passphrases... : each logs in, asked once per passphrase given.
while read -r name key pass; do
    if [ -n "$pass" ]; then
        run "$name" "$SSHD" "$K/$key" --passphrase "${pass//_/ }"
        asked=1
    else
        run "$name" "$SSHD" "$K/$key"
        asked=0
    fi
    check "$name: logs in" logged_in "$name"
    check "$name: passphrase asked $asked time(s)" [ "$(count 'Passphrase for key')" -eq $asked ]
    check "$name: fingerprint logged" grep -q "Key fingerprint: SHA256:" "$SHOW"
done <<'EOF_CASES'
openssh_plain rsa2048
openssh_aes256ctr rsa2048_openssh_ctr pass_phrase
openssh_aes192cbc rsa3072_openssh_cbc secret
pem_plain rsa2048_pem
pem_aes128 rsa2048_pem_enc secret
pkcs8_plain rsa3072_pkcs8
pkcs8_openssl rsa2048_p8_openssl secret
own_v2_encrypted own2_enc.vrx own_pass
own_v1 own1.vrx
dsa_openssh dsa1024
dsa_pem dsa1024_pem
dsa_pkcs8_encrypted dsa1024_pkcs8_enc secret
own_v2_dsa own2_dsa.vrx
ed25519_openssh ed25519
ed25519_openssh_aes256ctr ed25519_openssh_enc pass_phrase
ed25519_pkcs8_openssl ed25519_p8
ed25519_pkcs8_openssl_encrypted ed25519_p8_enc secret
ed25519_own_v2 own2_ed25519.vrx
ecdsa256_openssh ecdsa256
ecdsa384_openssh_aes256cbc ecdsa384_openssh_cbc secret
ecdsa521_pem ecdsa521_pem
ecdsa256_pem_encrypted ecdsa256_pem_enc secret
ecdsa384_pkcs8 ecdsa384_pkcs8
ecdsa521_pkcs8_encrypted ecdsa521_pkcs8_enc secret
ecdsa521_own_v2_encrypted own2_ecdsa521_enc.vrx own_pass
EOF_CASES

# The fingerprint is the one ssh-keygen prints.
run fingerprint "$SSHD" "$K/rsa2048_pem"
fp=$(ssh-keygen -l -E sha256 -f "$K/rsa2048.pub" | awk '{print $2}')
check "fingerprint: matches ssh-keygen -l ($fp)" grep -q "Key fingerprint: $fp\$" "$SHOW"
check "fingerprint: rsa-sha2-512 signature to today's sshd" grep -q "Sent public key signature (rsa-sha2-512)" "$SHOW"
# The curve keys: both fingerprints as ssh-keygen -l prints them, the
# size, and the signature under the key's own name.
for c in "ed25519_openssh ed25519 ssh-ed25519 255" "ed25519_pkcs8_openssl ed25519_p8 ssh-ed25519 255" \
    "ecdsa256_pem_encrypted ecdsa256 ecdsa-sha2-nistp256 256" "ecdsa384_pkcs8 ecdsa384 ecdsa-sha2-nistp384 384" \
    "ecdsa521_pkcs8_encrypted ecdsa521 ecdsa-sha2-nistp521 521"; do
    read -r name pub alg bits <<<"$c"
    SHOW=$T/$name.tty
    sha=$(ssh-keygen -l -E sha256 -f "$K/$pub.pub" | awk '{print $2}')
    md5=$(ssh-keygen -l -E md5 -f "$K/$pub.pub" | awk '{print $2}')
    check "$name: SHA256 fingerprint as ssh-keygen -l ($sha)" grep -q "Key fingerprint: $sha\$" "$SHOW"
    check "$name: MD5 fingerprint and size" grep -q "Key fingerprint: $alg $bits ${md5#MD5:}\$" "$SHOW"
    check "$name: signs as $alg" grep -q "Sent public key signature ($alg)" "$SHOW"
done

run wrong_passphrase "$SSHD" "$K/rsa2048_openssh_ctr" --passphrase nope --passphrase 'pass phrase'
check "wrong passphrase: asked again and logs in" logged_in wrong_passphrase
check "wrong passphrase: reported once" [ "$(count 'Wrong passphrase')" -eq 1 ]
check "wrong passphrase: asked twice" [ "$(count 'Passphrase for key')" -eq 2 ]

# The key-file setting of a saved session works as -i does.
mkdir -p "$XDG_CONFIG_HOME/vireo/sessions"
chmod 700 "$XDG_CONFIG_HOME/vireo"
printf 'PublicKeyFile\ts\t%s\n' "$K/own2_enc.vrx" >"$XDG_CONFIG_HOME/vireo/sessions/keyed"
chmod 600 "$XDG_CONFIG_HOME/vireo/sessions/keyed"
printf 'echo key-ok\n' >"$T/command"
python3 "$DRIVER" --passphrase 'own pass' 30 y /dev/null "$T/saved.out" "$T/saved.tty" "$E2E_CLI" -load keyed \
    -ssh -v -l "$PEERS_USER" -P "$SSHD" -m "$T/command" 127.0.0.1
RC=$?
SHOW=$T/saved.tty
check "saved session's key file: logs in" logged_in saved
check "saved session's key file: the file was read" grep -q "Reading private key file \"$K/own2_enc.vrx\"" "$SHOW"

# No other method is left on this server: the unusable files end the login.
run ssh1 "$SSHD" "$K/ssh1.key"
check "SSH-1 key file: refused for SSH-2 with its message" \
    grep -q "Unable to use key file \"$K/ssh1.key\" (SSH-1 private key)" "$SHOW"
check "SSH-1 key file: goes on and runs out of methods" grep -q "No supported authentication methods" "$SHOW"
run truncated "$SSHD" "$K/truncated"
check "truncated file: named in its message" grep -q "Unable to load private key file \"$K/truncated\"" "$SHOW"
check "truncated file: goes on and runs out of methods" grep -q "No supported authentication methods" "$SHOW"
e2e_stop sshd

# Dropbear with its defaults and the same authorized_keys (2022.83 takes
# ed25519 and ECDSA user keys); its server-sig-algs names rsa-sha2-256
# but not rsa-sha2-512.
peers_start_dropbear dropbear -s || exit 1
for c in "rsa2048_openssh_ctr pass_phrase" "rsa3072_pkcs8" "own2_enc.vrx own_pass" "ed25519_openssh_enc pass_phrase" \
    "ecdsa256_pem_enc secret" "ecdsa384_pkcs8" "own2_ecdsa521_enc.vrx own_pass"; do
    read -r key pass <<<"$c"
    name=dropbear_${key%%.*}
    if [ -n "${pass:-}" ]; then run "$name" "$PEERS_PORT" "$K/$key" --passphrase "${pass//_/ }"; else run "$name" "$PEERS_PORT" "$K/$key"; fi
    check "$name: logs in" logged_in "$name"
done
check "dropbear: ed25519 signs as ssh-ed25519" grep -q "Sent public key signature (ssh-ed25519)" \
    "$T/dropbear_ed25519_openssh_enc.tty"
SHOW=$T/dropbear_rsa3072_pkcs8.tty
check "dropbear: RSA signs with rsa-sha2-256" grep -q "Sent public key signature (rsa-sha2-256)" "$SHOW"
e2e_finish
