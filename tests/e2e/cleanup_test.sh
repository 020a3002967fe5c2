#!/usr/bin/env bash
# Saved sessions live under the product key at their escaped names; the
# clean-up options ask first, and Yes removes the product key and the seed
# file while leaving the maker's key to any other product of the maker.
set -uo pipefail
source "$(dirname "$0")/wine_lib.sh"
wine_init

key='HKCU\Software\Marrowby\Vireo'
seed_unix="$E2E_TMP/seed.rnd"
seed_win=$(winepath -w "$seed_unix" 2>/dev/null)

setup() {
    wine reg add "$key\\Sessions\\%2Ehidden%20x" /v HostName /t REG_SZ /d example.test /f >/dev/null 2>&1
    wine reg add "$key" /v RandSeedFile /t REG_SZ /d "$seed_win" /f >/dev/null 2>&1
    echo seed >"$seed_unix"
}
product_key_exists() { wine reg query "$key" >/dev/null 2>&1; }
maker_key_exists() { wine reg query 'HKCU\Software\Marrowby' >/dev/null 2>&1; }
seed_exists() { [ -e "$seed_unix" ]; }
not() { ! "$@"; }

# The stored name is escaped in the prefix's registry file (written out when
# the Wine server ends).
setup
wine reg add 'HKCU\Software\Marrowby\Other' /v Keep /t REG_SZ /d 1 /f >/dev/null 2>&1
wineserver -w
e2e_check "session stored at its escaped name" \
    grep -qF 'Marrowby\\Vireo\\Sessions\\%2Ehidden%20x]' "$WINEPREFIX/user.reg"

# No keeps everything.
start_vireo -cleanup
if w=$(wait_window "Vireo Warning"); then
    e2e_check "-cleanup box takes No" press_until_gone "$w" n
    e2e_check "-cleanup No exits 0" [ "$(exit_code $vpid)" = 0 ]
    e2e_check "No keeps the product key" product_key_exists
    e2e_check "No keeps the seed file" seed_exists
else
    e2e_check "-cleanup asks" false
fi

# Yes removes the product key and the seed file; the maker's key stays
# while another product uses it.
start_vireo -cleanup
if w=$(wait_window "Vireo Warning"); then
    e2e_check "-cleanup box takes Yes" press_until_gone "$w" y
    e2e_check "-cleanup Yes exits 0" [ "$(exit_code $vpid)" = 0 ]
    e2e_check "Yes removes the product key" not product_key_exists
    e2e_check "Yes removes the seed file" not seed_exists
    e2e_check "the maker's key stays while another product uses it" maker_key_exists
else
    e2e_check "-cleanup asks again" false
fi

# The uninstaller's variant asks with its own caption; with nothing else
# under the maker's key, that key goes too.
wine reg delete 'HKCU\Software\Marrowby\Other' /f >/dev/null 2>&1
setup
start_vireo -cleanup-during-uninstall
if w=$(wait_window "Vireo Uninstallation"); then
    e2e_check "uninstall box takes Yes" press_until_gone "$w" y
    e2e_check "-cleanup-during-uninstall Yes exits 0" [ "$(exit_code $vpid)" = 0 ]
    e2e_check "an empty maker's key goes too" not maker_key_exists
    e2e_check "the seed file goes" not seed_exists
else
    e2e_check "-cleanup-during-uninstall asks" false
fi

e2e_finish
