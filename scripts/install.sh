#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt that are not
# installed yet, then the node packages the cross-check tests run
# (tools/npm, at the versions of its lock file). Fast when everything is
# already there: nothing is fetched then.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(grep -v -E '^\s*(#|$)' "$here/packages.txt")

missing=()
for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
install_node_tools() {
    local dir="$here/../tools/npm"
    # Installed already when every locked package is in node_modules at
    # its locked version.
    if node -e '
        const lock = require(process.argv[1] + "/package-lock.json");
        for (const [path, want] of Object.entries(lock.packages)) {
            if (!path) continue;
            const got = require(process.argv[1] + "/" + path + "/package.json");
            if (got.version !== want.version) process.exit(1);
        }' "$dir" 2>/dev/null; then
        return 0
    fi
    if ! command -v npm >/dev/null; then
        echo "install.sh: npm is missing; the node cross-checks will not run" >&2
        return 0
    fi
    echo "installing node packages into tools/npm" >&2
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null) ||
        echo "install.sh: npm could not install tools/npm; the node cross-checks will not run" >&2
}

if [ ${#missing[@]} -eq 0 ]; then
    install_node_tools
    exit 0
fi

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
    if ! dpkg --print-foreign-architectures | grep -q '^i386$'; then
        $sudo dpkg --add-architecture i386
    fi
fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
install_node_tools
