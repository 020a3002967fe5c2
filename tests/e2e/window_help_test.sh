#!/usr/bin/env bash
# vireo.exe's configuration dialog under Wine: F1 on a control opens the
# help viewer on that control's page, for two controls with different
# pages. Here the viewer draws no page (no HTML engine in the prefix), so
# the page it loads is read from Wine's trace of the viewer, and the
# viewer's title from its window. Once the viewer is up, Wine's dialog no
# longer moves the focus on Alt+letter, so each control gets a run of
# its own.
set -uo pipefail
source "$(dirname "$0")/wine_lib.sh"
wine_init

command -v xdotool >/dev/null || { echo "FAIL: xdotool is not installed" >&2; exit 1; }
[ -f "$E2E_WIN32_BUILD/vireo.chm" ] || { echo "FAIL: vireo.chm is not built" >&2; exit 1; }

# help_for RUN "KEYS" PAGE OTHER: with the dialog of a new run, presses
# KEYS (none: the focus stays in the host name box) and then F1; the
# viewer must load PAGE and not OTHER.
help_for() {
    local run=$1 keys=$2 page=$3 other=$4 trace=$E2E_TMP/help.$1.trace dlg
    ( WINEDEBUG=+htmlhelp wine "$VIREO_EXE" >/dev/null 2>"$trace" &
      echo $! >"$E2E_TMP/vireo.pid.$run"; wait $!; rm -f "$E2E_TMP/vireo.pid.$run" ) &
    loaded() { grep -q "navigate_url .*vireo\.chm::/$1\.html" "$trace"; }
    viewer_open() { wait_window "Vireo Help" 50 >/dev/null; }
    dlg=$(wait_window "Vireo Configuration" 150)
    e2e_check "$page: the configuration dialog opens" [ -n "$dlg" ]
    [ -n "$dlg" ] && wine_focus "$dlg" || return
    [ -n "$keys" ] && timeout 3 xdotool key $keys
    # A dialog just mapped may not take keys yet: F1 is pressed again
    # until the viewer loads a page (at most five times).
    for ((n = 0; n < 5; n++)); do
        timeout 3 xdotool key F1
        e2e_wait 20 grep -q navigate_url "$trace" && break
    done
    e2e_wait 20 loaded "$page"
    e2e_check "$page: F1 loads the control's page" loaded "$page"
    e2e_check "$page: and not $other" eval '! loaded "$other"'
    e2e_check "$page: the viewer is the program's help" viewer_open
    stop_vireo "$run"
}

help_for 1 "" config-hostname config-saving
help_for 2 alt+e config-saving config-hostname
e2e_finish
