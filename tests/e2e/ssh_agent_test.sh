#!/usr/bin/env bash
# Logins through the key agent, and agent forwarding, against sshd that
# takes keys only: ssh-agent holds a key made here; vireo-cli logs in with
# no key file, and with -A the server's ssh-add -l lists the key and
# ssh -o BatchMode=yes from the server logs in to a second sshd through the
# forwarded agent. On the forwarded channel, requests pipelined in one
# write, split over several, oversize, and made after the local agent
# stopped are each answered as they must be. Without -A the server has no
# agent.
set -uo pipefail
source "$(dirname "$0")/ssh_peers.sh"
PEERS_TIME_LIMIT=90 peers_enter "$0" "$@"

# Inside the namespace.
T=$PEERS_TMP
K=$T/keys
DRIVER=$(dirname "$0")/ssh_hostkey_driver.py
export XDG_CONFIG_HOME=$T/config HOME=$T/client_home
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$K"
peers_account
peers_host_keys

ssh-keygen -q -t rsa -b 2048 -N '' -C agent-rsa -f "$K/user" || exit 1
cp "$K/user.pub" "$PEERS_HOME/.ssh/authorized_keys"
chown -R "$PEERS_UID:$PEERS_UID" "$PEERS_HOME/.ssh"
chmod 600 "$PEERS_HOME/.ssh/authorized_keys"
cp "$(dirname "$0")/agent_probe.py" "$T/agent_probe.py"
chmod 755 "$T/agent_probe.py"

export SSH_AUTH_SOCK=$T/agent.sock
e2e_start agent ssh-agent -D -a "$SSH_AUTH_SOCK"
e2e_wait 50 test -S "$SSH_AUTH_SOCK" || { echo "FAIL: ssh-agent did not start" >&2; cat "$T/agent.log" >&2; exit 1; }
ssh-add -q "$K/user" 2>"$T/ssh-add.log" || { echo "FAIL: ssh-add" >&2; cat "$T/ssh-add.log" >&2; exit 1; }
fp=$(ssh-keygen -l -E sha256 -f "$K/user.pub" | awk '{print $2}')

keys_only=(-o PasswordAuthentication=no -o KbdInteractiveAuthentication=no -o AllowAgentForwarding=yes)
peers_start_sshd hop default "${keys_only[@]}" || exit 1
HOP=$PEERS_PORT
peers_start_sshd sshd default "${keys_only[@]}" || exit 1
SSHD=$PEERS_PORT

# run NAME COMMAND vireo-cli-options...: vireo-cli -v runs COMMAND; sets RC and SHOW.
run() {
    local name=$1 command=$2 start
    shift 2
    printf '%s\n' "$command" >"$T/$name.command"
    start=$(date +%s%N)
    python3 "$DRIVER" 40 y /dev/null "$T/$name.out" "$T/$name.tty" "$E2E_CLI" -ssh -v -l "$PEERS_USER" \
        -P "$SSHD" -m "$T/$name.command" "$@" 127.0.0.1
    RC=$?
    SHOW=$T/$name.tty
    OUT=$T/$name.out
    echo "  ($name: $((($(date +%s%N) - start) / 1000000)) ms)"
}
show() {
    sed "s/^/  tty: /" "$SHOW" | tail -25 >&2
    sed "s/^/  out: /" "$OUT" | tail -15 >&2
}
check() {
    local what=$1
    shift
    e2e_check "$what" "$@" || show
}

hop_cmd="ssh -F none -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR"
hop_cmd+=" -p $HOP $PEERS_USER@127.0.0.1 echo hop-ok"

run forwarded "ssh-add -l; $hop_cmd" -A
check "-A: logs in through the agent without a key file" [ $RC -eq 0 ]
check "-A: the agent's key was asked for and offered" grep -q "Agent has 1 SSH-2 keys" "$SHOW"
check "-A: the agent signed" grep -q "Sending Agent's response" "$SHOW"
check "-A: forwarding requested and enabled" grep -q "Agent forwarding enabled" "$SHOW"
check "-A: ssh-add -l on the server lists the key ($fp)" grep -q -- "$fp" "$OUT"
check "-A: ssh from the server logs in through the forwarded agent" grep -q hop-ok "$OUT"

run plain "ssh-add -l; echo status \$?"
check "no -A: logs in through the agent" [ $RC -eq 0 ]
check "no -A: forwarding not requested" bash -c "! grep -qi 'agent forwarding' '$SHOW'"
check "no -A: the server has no agent (ssh-add status 2)" grep -q "status 2" "$OUT"

# The probe waits for its marker to be answered by the stopped agent; the
# session runs in the background meanwhile.
P=$T/probe
mkdir -p "$P" && chown "$PEERS_UID:$PEERS_UID" "$P"
printf '%s\n' "python3 $T/agent_probe.py $P/ready $P/go" >"$T/probe.command"
python3 "$DRIVER" 40 y /dev/null "$T/probe.out" "$T/probe.tty" "$E2E_CLI" -ssh -v -l "$PEERS_USER" \
    -P "$SSHD" -m "$T/probe.command" -A 127.0.0.1 &
probe_pid=$!
if e2e_wait 300 test -f "$P/ready"; then
    e2e_stop agent
    touch "$P/go"
fi
wait "$probe_pid"
RC=$?
SHOW=$T/probe.tty
OUT=$T/probe.out
check "probe: the session ran" [ $RC -eq 0 ]
for c in pipelined split oversize stopped; do
    check "probe: $c" grep -q "^$c: ok" "$OUT"
done
e2e_finish
