#!/usr/bin/env bash
# 64 MiB from a server to vireo-cli -raw, read by a consumer that starts
# late: the data must arrive intact, and while the consumer is not reading
# the client must stop reading the connection (the server can then only
# fill the socket buffers) instead of piling the stream up in memory.
# Then 64 MiB the other way to a server that starts reading late: the
# client must stop taking input while its send queue is full.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init

SIZE=$((64 * 1024 * 1024))

# transfer_checks LABEL RC GOT_SIZE GOT_SHA REPORT HELD VERB: the client's status,
# the size and checksum that arrived against the sender's REPORT, and that
# the sender was held back (its probe one second in).
transfer_checks() {
    local label=$1 rc=$2 got_size=$3 got_sha=$4 report=$5 held=$6 verb=$7 want_sha probe
    want_sha=$(sed -n 's/^sha256 //p' "$report")
    probe=$(sed -n 's/^probe //p' "$report")
    e2e_check "${label}client exit status 0" [ "$rc" -eq 0 ]
    e2e_check "${label}all $SIZE bytes arrived" [ "${got_size:-0}" -eq $SIZE ]
    e2e_check "${label}checksum matches" [ -n "$want_sha" -a "${got_sha:-}" = "$want_sha" ]
    # Loopback socket buffers hold a few MiB; without freezing the client
    # would have taken the whole stream by then.
    e2e_check "$label$held (${probe:-?} bytes $verb after 1 s)" [ "${probe:-$SIZE}" -lt $((24 * 1024 * 1024)) ]
    [ "$rc" -eq 0 ] || sed 's/^/  client: /' "$E2E_TMP/client.err" >&2
}

PORT=$(e2e_free_port)
# The server notes how much it had sent one second in; the reader sleeps
# for two.
e2e_start bulk python3 "$E2E_PEERS/bulk_server.py" $PORT $SIZE 1.0 "$E2E_TMP/report"
e2e_wait_port $PORT || exit 1

timeout 60 "$E2E_CLI" -raw -P $PORT 127.0.0.1 </dev/null 2>"$E2E_TMP/client.err" |
    python3 "$E2E_PEERS/slow_reader.py" 2 >"$E2E_TMP/received"
rc=${PIPESTATUS[0]}
e2e_wait 100 grep -qs '^sha256 ' "$E2E_TMP/report"
read -r got_size got_sha <"$E2E_TMP/received"
transfer_checks "" "$rc" "$got_size" "$got_sha" "$E2E_TMP/report" "server was held back while nobody read" sent

PORT=$(e2e_free_port)
e2e_start sink python3 "$E2E_PEERS/bulk_sink.py" $PORT $SIZE 2 "$E2E_TMP/sink"
e2e_wait_port $PORT || exit 1
python3 "$E2E_PEERS/bulk_source.py" $SIZE 1.0 "$E2E_TMP/source" |
    timeout 60 "$E2E_CLI" -raw -P $PORT 127.0.0.1 >/dev/null 2>"$E2E_TMP/client.err"
rc=$?
reports_done() { grep -qs '^received ' "$E2E_TMP/sink" && grep -qs '^sha256 ' "$E2E_TMP/source"; }
e2e_wait 100 reports_done
read -r _ got_size got_sha <"$E2E_TMP/sink"
transfer_checks "upload: " "$rc" "$got_size" "$got_sha" "$E2E_TMP/source" \
    "input held back while the server did not read" taken
e2e_finish
