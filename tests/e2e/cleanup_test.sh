#!/usr/bin/env bash
# Saved sessions live under the product key at their escaped names; the
# clean-up options ask first, and Yes removes the product key and the seed
# file while leaving the maker's key to any other product of the maker.
set -uo pipefail
root="${VIREO_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}"
source "$root/tests/e2e/wine_lib.sh"

key='HKCU\Software\Marrowby\Vireo'
seed_unix="$tmp/seed.rnd"
seed_win=$(winepath -w "$seed_unix" 2>/dev/null)

setup() {
    wine reg add "$key\\Sessions\\%2Ehidden%20x" /v HostName /t REG_SZ /d example.test /f >/dev/null 2>&1
    wine reg add "$key" /v RandSeedFile /t REG_SZ /d "$seed_win" /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Marrowby\Other' /v Keep /t REG_SZ /d 1 /f >/dev/null 2>&1
    echo seed >"$seed_unix"
}
product_key_exists() { wine reg query "$key" >/dev/null 2>&1; }

# The stored name is escaped in the prefix's registry file (written out when
# the Wine server ends).
setup
wineserver -w
check "session stored at its escaped name" "grep -q 'Marrowby\\\\\\\\Vireo\\\\\\\\Sessions\\\\\\\\%2Ehidden%20x' '$WINEPREFIX/user.reg'"

# No keeps everything.
start_vireo -cleanup
if w=$(wait_window "Vireo Warning"); then
    pass "-cleanup asks"
    press_until_gone "$w" n || fail "-cleanup box did not take No"
    check "-cleanup No exits 0" '[ "$(exit_code $vpid)" = 0 ]'
    check "No keeps the product key" product_key_exists
    check "No keeps the seed file" "[ -f '$seed_unix' ]"
else
    fail "-cleanup asks"
fi

# Yes removes the product key and the seed file; the maker's key stays
# while another product uses it.
start_vireo -cleanup
if w=$(wait_window "Vireo Warning"); then
    press_until_gone "$w" y || fail "-cleanup box did not take Yes"
    check "-cleanup Yes exits 0" '[ "$(exit_code $vpid)" = 0 ]'
    check "Yes removes the product key" '! product_key_exists'
    check "Yes removes the seed file" "[ ! -e '$seed_unix' ]"
    check "the maker's key stays while another product uses it" "wine reg query 'HKCU\\Software\\Marrowby' >/dev/null 2>&1"
else
    fail "-cleanup asks for Yes"
fi

# The uninstaller's variant asks with its own caption; with nothing else
# under the maker's key, that key goes too.
wine reg delete 'HKCU\Software\Marrowby\Other' /f >/dev/null 2>&1
setup
wine reg delete 'HKCU\Software\Marrowby\Other' /f >/dev/null 2>&1
start_vireo -cleanup-during-uninstall
if w=$(wait_window "Vireo Uninstallation"); then
    press_until_gone "$w" y || fail "uninstall box did not take Yes"
    check "-cleanup-during-uninstall Yes exits 0" '[ "$(exit_code $vpid)" = 0 ]'
    check "an empty maker's key goes too" "! wine reg query 'HKCU\\Software\\Marrowby' >/dev/null 2>&1"
else
    fail "-cleanup-during-uninstall asks"
fi

wine_lib_summary
