# A test account for real logins, for the Telnet and Rlogin end-to-end
# tests. Nothing in /etc changes: servers run in a private mount namespace
# where copies of passwd, shadow and group with the account added are
# mounted over the real files.
#
#   source "$(dirname "$0")/telnet_account.sh"
#   account_setup                  # after e2e_init; sets ACCOUNT_* below
#   e2e_start NAME account_ns command args...
#                                  # runs the command in that namespace

ACCOUNT_USER=vireotest
ACCOUNT_UID=4271
ACCOUNT_PASSWORD=Vireo-e2e-pw7

account_setup() {
    local etc=$E2E_TMP/etc hash
    ACCOUNT_HOME=$E2E_TMP/home
    mkdir -p "$etc" "$ACCOUNT_HOME"
    # The account's shell must be able to reach its home.
    chmod 711 "$E2E_TMP"
    chown $ACCOUNT_UID:$ACCOUNT_UID "$ACCOUNT_HOME"
    hash=$(openssl passwd -6 -salt vireoe2e "$ACCOUNT_PASSWORD")
    cp /etc/passwd /etc/shadow /etc/group "$etc/"
    echo "$ACCOUNT_USER:x:$ACCOUNT_UID:$ACCOUNT_UID:Vireo test:$ACCOUNT_HOME:/bin/sh" >>"$etc/passwd"
    echo "$ACCOUNT_USER:$hash:19000:0:99999:7:::" >>"$etc/shadow"
    echo "$ACCOUNT_USER:x:$ACCOUNT_UID:" >>"$etc/group"
    chmod 640 "$etc/shadow"
}

# Replaces the calling shell (e2e_start's background subshell), so the pid
# e2e_start noted is the command's own and stopping it stops the server.
account_ns() {
    exec unshare -m sh -c '
        set -e
        mount --make-rprivate /
        for f in passwd shadow group; do mount --bind "$0/$f" /etc/$f; done
        exec "$@"' "$E2E_TMP/etc" "$@"
}
