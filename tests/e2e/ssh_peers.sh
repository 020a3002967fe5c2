# Real SSH servers for end-to-end tests and benchmarks: OpenSSH sshd in its
# default algorithm set and with the older algorithms added, Dropbear in its
# default set, and a relay that damages the server-to-client stream. All on
# 127.0.0.1, with host keys made for the run, and a test account that
# exists only inside a private mount namespace: copies of passwd, shadow,
# group and gshadow with the account added are bind-mounted over the real
# ones, so sshd's PAM stack checks the password for real while nothing in
# /etc changes.
#
#   source "$(dirname "$0")/ssh_peers.sh"
#   peers_enter "$0" "$@"          # re-runs the script inside the namespace
#                                  # (returns there; the outer run checks /etc
#                                  # afterwards and exits with its status)
#   peers_account                  # PEERS_USER, PEERS_PASSWORD, PEERS_HOME
#   peers_host_keys
#   peers_start_sshd NAME default|legacy [-o Option=value ...]
#   peers_start_dropbear NAME [dropbear options ...]
#   peers_start_relay NAME TARGET_PORT [--flip O[:M]] [--cut N] [--delay MS ...]
#                                  # each sets PEERS_PORT; logs in $PEERS_TMP/NAME.log
#   peers_ssh PORT [ssh options ...] -- COMMAND
#                                  # OpenSSH's client, password by askpass
#   peers_ssh_command ...          # the same command line, in PEERS_SSH_CMD
#   e2e_stop NAME                  # servers left running are stopped at exit
#
# PEERS_TIME_LIMIT bounds the whole inner run (seconds, default 120).

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

PEERS_USER=vireotest
PEERS_UID=4243
PEERS_PASSWORD='Wren-5-peers'
PEERS_SSHD=/usr/sbin/sshd
PEERS_DROPBEAR=/usr/sbin/dropbear
PEERS_RELAY=$E2E_ROOT/scripts/peers/fault_relay.py
# The account files replaced inside the namespace; gshadow only where the
# system has one.
PEERS_ETC_FILES=(passwd shadow group)
[ -e /etc/gshadow ] && PEERS_ETC_FILES+=(gshadow)

# Checksums of everything the namespace covers, to prove afterwards that
# the real files did not change.
peers_etc_sums() {
    local f
    for f in "${PEERS_ETC_FILES[@]}"; do sha256sum "/etc/$f"; done
    sha256sum /etc/pam.d/sshd 2>/dev/null
    [ -d /run/sshd ] && stat -c '%n %a %U' /run/sshd
    return 0
}

peers_enter() {
    local script=$1 rc tool before after
    shift
    if [ "${PEERS_NS:-}" = 1 ]; then
        E2E_TMP=$PEERS_TMP
        E2E_NAMES=()
        trap 'for n in "${E2E_NAMES[@]}"; do e2e_stop "$n"; done' EXIT
        return 0
    fi
    for tool in "$PEERS_SSHD" "$PEERS_DROPBEAR" dropbearkey ssh-keygen ssh unshare openssl python3; do
        command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
    done
    [ "$(id -u)" -eq 0 ] || { echo "FAIL: the SSH peers need root (mount namespace, sshd)" >&2; exit 1; }
    PEERS_TMP=$(mktemp -d "${TMPDIR:-/tmp}/vireo-peers.XXXXXX")
    # The account must reach its home below this folder.
    chmod 755 "$PEERS_TMP"
    before=$(peers_etc_sums)
    # The client's saved settings and host keys stay in this run's folder,
    # never in the user's own.
    PEERS_NS=1 PEERS_TMP=$PEERS_TMP XDG_CONFIG_HOME=$PEERS_TMP/config timeout -k 5 "${PEERS_TIME_LIMIT:-120}" \
        unshare -m --propagation private bash "$script" "$@"
    rc=$?
    [ $rc -eq 124 ] && echo "FAIL: the run inside the namespace took longer than ${PEERS_TIME_LIMIT:-120}s" >&2
    peers_kill_leftovers
    after=$(peers_etc_sums)
    if [ "$before" != "$after" ]; then
        echo "FAIL: files in /etc changed during the run:" >&2
        diff <(echo "$before") <(echo "$after") >&2
        rc=1
    fi
    if grep -q "^$PEERS_USER:" /etc/passwd; then
        echo "FAIL: the test account is visible outside the namespace" >&2
        rc=1
    fi
    if [ "${PEERS_KEEP:-0}" = 1 ]; then echo "kept $PEERS_TMP" >&2; else rm -rf "$PEERS_TMP"; fi
    exit $rc
}

# After a run that was cut short: servers whose pid files are still there
# and whose command line names this run's folder are stopped by pid.
peers_kill_leftovers() {
    local f pid
    for f in "$PEERS_TMP"/*.pid; do
        [ -f "$f" ] || continue
        pid=$(cat "$f" 2>/dev/null)
        [[ "$pid" =~ ^[0-9]+$ ]] || continue
        if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "$PEERS_TMP"; then
            kill -KILL "$pid" 2>/dev/null
        fi
    done
}

# Inside the namespace: the account, its home, an askpass helper and
# sshd's privilege-separation directory. sshd's PAM stack is the system's
# own, unchanged.
peers_account() {
    local T=$PEERS_TMP f hash
    mkdir -p "$T/etc" "$T/home"
    for f in "${PEERS_ETC_FILES[@]}"; do cp -p "/etc/$f" "$T/etc/$f"; done
    hash=$(openssl passwd -6 -salt vireopeers "$PEERS_PASSWORD")
    echo "$PEERS_USER:x:$PEERS_UID:$PEERS_UID:Vireo test:$T/home:/bin/sh" >>"$T/etc/passwd"
    echo "$PEERS_USER:$hash:19000:0:99999:7:::" >>"$T/etc/shadow"
    echo "$PEERS_USER:x:$PEERS_UID:" >>"$T/etc/group"
    [ -f "$T/etc/gshadow" ] && echo "$PEERS_USER:!::" >>"$T/etc/gshadow"
    for f in "${PEERS_ETC_FILES[@]}"; do
        mount --bind "$T/etc/$f" "/etc/$f" || { echo "FAIL: cannot bind-mount /etc/$f" >&2; exit 1; }
    done
    getent passwd "$PEERS_USER" >/dev/null || { echo "FAIL: the test account is not visible" >&2; exit 1; }
    PEERS_HOME=$T/home
    mkdir -p "$PEERS_HOME/.ssh"
    chmod 700 "$PEERS_HOME/.ssh"
    chown -R "$PEERS_UID:$PEERS_UID" "$PEERS_HOME"

    # sshd refuses to start without its privilege-separation directory.
    mkdir -p "$T/run_sshd"
    chmod 755 "$T/run_sshd"
    if [ -d /run/sshd ]; then
        mount --bind "$T/run_sshd" /run/sshd
    else
        mount -t tmpfs -o mode=755 tmpfs /run && mkdir -p /run/sshd
    fi || { echo "FAIL: no privilege-separation directory for sshd" >&2; exit 1; }

    # OpenSSH's client asks this program for the password.
    printf '#!/bin/sh\nprintf "%%s\\n" "$PEERS_ASKPASS_ANSWER"\n' >"$T/askpass"
    chmod 755 "$T/askpass"
}

# Host keys of every kind each server takes: rsa, ecdsa and ed25519 for
# sshd; rsa, dss, ecdsa and ed25519 for Dropbear (its own file format).
peers_host_keys() {
    local T=$PEERS_TMP t
    PEERS_SSHD_KEYS=()
    for t in rsa ecdsa ed25519; do
        ssh-keygen -q -t "$t" -N '' -f "$T/sshd_$t" || { echo "FAIL: ssh-keygen -t $t" >&2; exit 1; }
        PEERS_SSHD_KEYS+=("$T/sshd_$t")
    done
    PEERS_DROPBEAR_KEYS=()
    for t in rsa dss ecdsa ed25519; do
        dropbearkey -t "$t" -f "$T/dropbear_$t" >"$T/dropbearkey_$t.log" 2>&1 ||
            { echo "FAIL: dropbearkey -t $t" >&2; cat "$T/dropbearkey_$t.log" >&2; exit 1; }
        PEERS_DROPBEAR_KEYS+=("$T/dropbear_$t")
    done
}

# Waits for the port, or reports the server's log and fails.
peers_wait() {
    local name=$1 port=$2
    if ! e2e_wait_port "$port" 10; then
        sed "s/^/  $name: /" "$PEERS_TMP/$name.log" >&2
        return 1
    fi
}

# peers_start_sshd NAME default|legacy [extra sshd options]
peers_start_sshd() {
    local name=$1 flavour=$2 T=$PEERS_TMP port key
    shift 2
    port=$(e2e_free_port)
    {
        echo "ListenAddress 127.0.0.1:$port"
        for key in "${PEERS_SSHD_KEYS[@]}"; do echo "HostKey $key"; done
        echo "UsePAM yes"
        echo "PasswordAuthentication yes"
        echo "KbdInteractiveAuthentication yes"
        echo "PubkeyAuthentication yes"
        echo "PermitRootLogin no"
        echo "AllowUsers $PEERS_USER"
        echo "PrintMotd no"
        echo "LoginGraceTime 30"
        case $flavour in
        default) ;;
        legacy)
            echo "HostKeyAlgorithms +ssh-rsa"
            echo "PubkeyAcceptedAlgorithms +ssh-rsa"
            echo "KexAlgorithms +diffie-hellman-group14-sha1,diffie-hellman-group1-sha1"
            echo "Ciphers +aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc"
            echo "MACs +hmac-sha1-96,hmac-md5"
            ;;
        *) echo "FAIL: unknown sshd configuration $flavour" >&2; return 1 ;;
        esac
    } >"$T/$name.sshd_config"
    "$PEERS_SSHD" -t -f "$T/$name.sshd_config" "$@" || { echo "FAIL: sshd rejects its configuration" >&2; return 1; }
    e2e_start "$name" "$PEERS_SSHD" -f "$T/$name.sshd_config" -D -e -o "PidFile=$T/$name.sshd.pid" "$@"
    peers_wait "$name" "$port" || return 1
    PEERS_PORT=$port
}

# peers_start_dropbear NAME [extra dropbear options]
peers_start_dropbear() {
    local name=$1 T=$PEERS_TMP port key keys=()
    shift
    port=$(e2e_free_port)
    for key in "${PEERS_DROPBEAR_KEYS[@]}"; do keys+=(-r "$key"); done
    e2e_start "$name" "$PEERS_DROPBEAR" -F -E -p "127.0.0.1:$port" "${keys[@]}" -P "$T/$name.dropbear.pid" "$@"
    peers_wait "$name" "$port" || return 1
    PEERS_PORT=$port
}

# peers_start_relay NAME TARGET_PORT [fault options]
peers_start_relay() {
    local name=$1 target=$2 T=$PEERS_TMP i
    shift 2
    rm -f "$T/$name.port"
    e2e_start "$name" python3 "$PEERS_RELAY" --target "$target" --port-file "$T/$name.port" "$@"
    for ((i = 0; i < 200; i++)); do
        [ -s "$T/$name.port" ] && break
        sleep 0.05
    done
    [ -s "$T/$name.port" ] || { echo "FAIL: relay $name did not start" >&2; cat "$T/$name.log" >&2; return 1; }
    PEERS_PORT=$(cat "$T/$name.port")
}

# OpenSSH's client as the test account, password (or keyboard-interactive
# answer) from the askpass helper; no user or system configuration, no
# known-hosts file. PEERS_ASKPASS_ANSWER may be set to answer something
# else than the password. The options given come first, so they win over
# the defaults here (ssh keeps the first value it gets).
# peers_ssh_command PORT [ssh options ...] -- COMMAND
#                                  # sets PEERS_SSH_CMD, to run as it is
peers_ssh_command() {
    local port=$1 opts=()
    shift
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        opts+=("$1")
        shift
    done
    [ $# -gt 0 ] && shift
    PEERS_SSH_CMD=(env "PEERS_ASKPASS_ANSWER=${PEERS_ASKPASS_ANSWER-$PEERS_PASSWORD}"
        "SSH_ASKPASS=$PEERS_TMP/askpass" SSH_ASKPASS_REQUIRE=force DISPLAY=none
        timeout "${PEERS_SSH_LIMIT:-20}"
        ssh "${opts[@]}" -F none -o BatchMode=no -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null
        -o GlobalKnownHostsFile=/dev/null -o PubkeyAuthentication=no -o NumberOfPasswordPrompts=1
        -o ConnectTimeout=5 -o LogLevel=ERROR -p "$port" "$PEERS_USER@127.0.0.1" "$@")
}

# The same, run at once with standard input closed.
# peers_ssh PORT [ssh options ...] -- COMMAND
peers_ssh() {
    peers_ssh_command "$@"
    "${PEERS_SSH_CMD[@]}" </dev/null
}
