# Sourced by the scripts: start a private X display for the Windows build
# and remember its pid so that vireo_xvfb_stop can end it.
vireo_xvfb_start() {
    local dir fifo
    dir=$(mktemp -d)
    fifo="$dir/displayfd"
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
    VIREO_XVFB_PID=$!
    local num
    if ! read -r -t 20 num <"$fifo"; then
        echo "Xvfb did not start" >&2
        kill "$VIREO_XVFB_PID" 2>/dev/null
        rm -rf "$dir"
        return 1
    fi
    rm -rf "$dir"
    export DISPLAY=":$num"
    export VIREO_XVFB_PID
}

vireo_xvfb_stop() {
    if [ -n "${VIREO_XVFB_PID:-}" ]; then
        kill "$VIREO_XVFB_PID" 2>/dev/null
        wait "$VIREO_XVFB_PID" 2>/dev/null
        VIREO_XVFB_PID=
    fi
}
