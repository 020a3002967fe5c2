#!/usr/bin/env bash
# Records the runs here again (all when none is named): vttest through its
# menus and the programs, each in xterm -u8 (RUN_utf8) and, where named
# below, in xterm's ISO 8859-1 mode with the C locale (RUN_latin1). See
# README.md. Needs xterm, Xvfb, vttest and the programs; the output is
# the committed fixtures, not part of the test run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
pages=$here/../../../../tools/xterm_pages.py
# A fixed folder: mc shows its path.
work=/tmp/vireo-pages
rm -rf "$work"
trap 'rm -rf "$work"' EXIT

# Fixed surroundings for the programs: a home without settings and a
# folder of known files whose names the screens show.
export HOME=$work/home PS1='$ '
mkdir -p "$HOME" "$work/demo/src"
demo=$work/demo
cat > "$demo/notes.txt" <<'TXT'
Box drawing: ┌──┬──┐ │ab│cd│ └──┴──┘
Accents: déjà vu, naïve, Ærø; CJK: 漢字かな
The quick brown fox jumps over the lazy dog.
TXT
for i in $(seq 1 40); do echo "line $i of the demo text: the quick brown fox"; done >> "$demo/notes.txt"
printf 'int main(void)\n{\n    /* a comment */\n    return 0;\n}\n' > "$demo/src/main.c"
touch -d '2024-01-01 12:00' "$demo/notes.txt" "$demo/src/main.c" "$demo/src" "$demo"
printf 'set -g status-right "vireo"\nset -g default-shell /bin/sh\n' > "$work/tmux.conf"

run() {  # NAME LATIN1(0/1) STEPS COMMAND...
    local name=$1 latin1=$2 steps=$3
    shift 3
    local flag=()
    [ "$latin1" = 1 ] && flag=(--latin1)
    (cd "$demo" && python3 "$pages" "${flag[@]}" "$here/$name" "$here/$steps" "$@")
    echo "recorded $name: $(ls "$here/$name" | grep -c '\.vt$') pages"
}

want() { [ ${#selected[@]} -eq 0 ] || [[ " ${selected[*]} " == *" $1 "* ]]; }
selected=("$@")
want vttest_utf8 && run vttest_utf8 0 vttest.steps vttest
want vttest_latin1 && run vttest_latin1 1 vttest.steps vttest
want vim_utf8 && run vim_utf8 0 vim.steps vim -N -n -u NONE -i NONE -c 'syntax on' -c 'set number ruler laststatus=2' src/main.c
want less_utf8 && run less_utf8 0 less.steps less notes.txt
want htop_utf8 && run htop_utf8 0 htop.steps sh -c 'exec htop -p $$'
for enc in utf8 latin1; do
    want tmux_$enc && run tmux_$enc $([ $enc = latin1 ] && echo 1 || echo 0) tmux.steps \
        tmux -L vireo-pages -f "$work/tmux.conf" new-session
    want mc_$enc && run mc_$enc $([ $enc = latin1 ] && echo 1 || echo 0) mc.steps mc -u -d "$demo" "$demo/src"
done
