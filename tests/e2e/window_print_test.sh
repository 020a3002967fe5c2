#!/usr/bin/env bash
# vireo.exe -ssh under Wine with a printer set: the shell's printer output
# (ESC [ 5 i ... ESC [ 4 i) becomes a raw print job on a print server of
# our own (cupsd on a free port, its queue's backend writing each job to a
# file), byte for byte, line ends and 8-bit bytes untouched; and the
# printer list of Change Settings offers that queue. Wine's spooler reaches
# the server through libcups, which CUPS_SERVER points at it.
set -uo pipefail
source "$(dirname "$0")/ssh_peers.sh"
source "$(dirname "$0")/wine_lib.sh"
PEERS_TIME_LIMIT=90 peers_enter "$0" "$@"

# Inside the namespace.
T=$PEERS_TMP
for tool in /usr/sbin/cupsd lpadmin lpstat xdotool import convert; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed" >&2; exit 1; }
done
TOOL=$E2E_WIN32_BUILD/change-settings.exe
[ -f "$TOOL" ] || { echo "FAIL: $TOOL is not built" >&2; exit 1; }
wine_setup
VPID=
NAME=printjob
trap '[ -n "$VPID" ] && kill "$VPID" 2>/dev/null; wine_session_delete "$NAME"; vireo_xvfb_stop;
    for n in "${E2E_NAMES[@]}"; do e2e_stop "$n"; done' EXIT

# The print server: its own configuration, spool and logs under $T/cups,
# run in the foreground (stopped by pid), jobs run as lp. The "capture"
# backend writes a job to the path its device URI names, plus the job
# number.
C=$T/cups
mkdir -p "$C/spool" "$C/cache" "$C/state" "$C/log" "$C/bin/backend" "$C/jobs"
chmod 777 "$C/jobs"
for d in filter daemon notifier cgi-bin monitor driver; do
    [ -e "/usr/lib/cups/$d" ] && ln -s "/usr/lib/cups/$d" "$C/bin/$d"
done
cat >"$C/bin/backend/capture" <<'SH'
#!/bin/sh
[ $# -eq 0 ] && { echo 'file capture "Unknown" "Job capture"'; exit 0; }
if [ -n "$6" ]; then cat "$6"; else cat; fi >"${DEVICE_URI#capture:}.$1"
SH
chmod 755 "$C/bin/backend/capture"
CUPS_PORT=$(e2e_free_port)
cat >"$C/cupsd.conf" <<CONF
Listen 127.0.0.1:$CUPS_PORT
LogLevel info
WebInterface No
Browsing Off
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order allow,deny
    Allow all
  </Limit>
</Policy>
CONF
cat >"$C/cups-files.conf" <<CONF
ServerRoot $C
ServerBin $C/bin
DataDir /usr/share/cups
RequestRoot $C/spool
CacheDir $C/cache
StateDir $C/state
TempDir $C/spool
Printcap $C/printcap
AccessLog $C/log/access_log
ErrorLog $C/log/error_log
PageLog $C/log/page_log
User lp
Group lp
CONF
e2e_start cupsd /usr/sbin/cupsd -f -c "$C/cupsd.conf" -s "$C/cups-files.conf"
peers_wait cupsd "$CUPS_PORT" || exit 1
export CUPS_SERVER=127.0.0.1:$CUPS_PORT
QUEUE=vireo-capture
lpadmin -p "$QUEUE" -E -v "capture:$C/jobs/job" || { echo "FAIL: lpadmin cannot add the queue" >&2; exit 1; }
queue_listed() { lpstat -p "$QUEUE" >/dev/null 2>&1; }
e2e_check "the print server lists its queue" queue_listed

# What the host prints: CR LF and a lone LF, a tab, NUL, ESC that starts
# nothing, DEL, and bytes above 127 that are no UTF-8.
printf 'line one\r\nline two\n\tT\000\001\033x\177\351\377\200end' >"$T/payload"
peers_account
peers_host_keys
cp "$T/payload" "$PEERS_HOME/payload"
# The pty's output processing is off while the bytes go out, so that they
# reach the client as they are in the file.
cat >"$PEERS_HOME/.profile" <<'SH'
stty -opost
printf '\033[5i'; cat "$HOME/payload"; printf '\033[4i'
stty opost
printf "\033[45mSHELL-MARK\033[0m\n"
PS1="$ "
SH
chown -R "$PEERS_UID:$PEERS_UID" "$PEERS_HOME"
peers_start_sshd sshd default || exit 1

cat >"$T/session.reg" <<REG
REGEDIT4

[HKEY_CURRENT_USER\\Software\\Marrowby\\Vireo\\Sessions\\$NAME]
"HostName"="127.0.0.1"
"Protocol"="ssh"
"PortNumber"=$(wine_dword "$PEERS_PORT")
"UserName"="$PEERS_USER"
"WinTitle"="$NAME"
"WarnOnClose"=dword:00000000
"Printer"="$QUEUE"
REG
wine_reg_import "$T/session.reg"

wine "$VIREO_EXE" -load "$NAME" -pw "$PEERS_PASSWORD" >/dev/null 2>&1 &
VPID=$!
box=$(wait_window "Vireo Security Alert" 150)
[ -n "$box" ] && press_until_gone "$box" y
w=$(wait_window "$NAME" 150)
e2e_check "the session window opens" [ -n "$w" ]
shown=false
for ((i = 0; i < 60; i++)); do
    [ -n "$w" ] || break
    import -window "$w" "$T/shot.png" 2>/dev/null && wine_marker_shown "$T/shot.png" && { shown=true; break; }
    sleep 0.25
done
e2e_check "the shell's marker after the printed part is drawn" $shown

job_done() { compgen -G "$C/jobs/job.*" >/dev/null; }
e2e_wait 150 job_done
job=$(compgen -G "$C/jobs/job.*" | head -1)
e2e_check "one print job reaches the print server" [ -n "$job" ]
e2e_check "the job holds exactly the bytes between ESC [ 5 i and ESC [ 4 i" cmp -s "$T/payload" "${job:-/nonexistent}"
if [ -n "$job" ] && ! cmp -s "$T/payload" "$job"; then
    echo "  want: $(od -An -c "$T/payload" | tr -s ' ')" >&2
    echo "  got:  $(od -An -c "$job" | tr -s ' ')" >&2
fi

# The printer list of Change Settings.
list=$(timeout 30 wine "$TOOL" "$NAME" printers 2>"$T/tool.err" | tr -d '\r')
e2e_check "the dialog's printer list offers the queue" grep -qx "$QUEUE" <<<"$list"
grep -qx "$QUEUE" <<<"$list" || { echo "  list: $list" >&2; cat "$T/tool.err" >&2; }

kill "$VPID" 2>/dev/null
wait "$VPID" 2>/dev/null
VPID=
e2e_finish
