#!/usr/bin/env bash
# Installs what is missing, builds vireo.exe and starts it with the given
# options: directly on Windows, else under Wine with a private prefix on
# the user's display (or a private virtual display when there is none).
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
case "$(uname -s)" in
    MINGW*|MSYS*|CYGWIN*) exec build/win32/vireo.exe "$@" ;;
esac
scripts/install.sh
scripts/build.sh win32
source scripts/wine-env.sh
vireo_wine_prefix
if [ -z "${DISPLAY:-}" ]; then
    source scripts/xvfb.sh
    vireo_xvfb_start
    trap vireo_xvfb_stop EXIT
fi
wine build/win32/vireo.exe "$@"
