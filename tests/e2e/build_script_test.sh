#!/usr/bin/env bash
# scripts/build.sh and run.sh against a throw-away project: a build that
# fails must make build.sh exit non-zero, and run.sh must then not start
# the exe an earlier build left behind. The copies live in a temp folder,
# so the real build folders are never touched.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
e2e_init

P=$E2E_TMP/project
mkdir -p "$P/scripts" "$P/cmake" "$P/bin"
cp "$E2E_ROOT/scripts/build.sh" "$P/scripts/"
cp "$E2E_ROOT/run.sh" "$P/"
# The Windows build of the copy uses the host compiler: the test is about
# the scripts, not the cross compiler.
: >"$P/cmake/mingw-i686.cmake"
cat >"$P/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(scripttest CXX)
add_executable(vireo main.cpp)
set_target_properties(vireo PROPERTIES SUFFIX .exe)
EOF
good() { printf 'int main() { return 0; }\n' >"$P/main.cpp"; }
bad() { printf 'int main() { return missing_name; }\n' >"$P/main.cpp"; }

# run.sh's helpers: nothing to install, no prefix or display to set up, and
# a wine that only notes what it was asked to start.
printf '#!/bin/sh\nexit 0\n' >"$P/scripts/install.sh"
chmod +x "$P/scripts/install.sh"
printf 'vireo_wine_prefix() { :; }\n' >"$P/scripts/wine-env.sh"
printf '#!/bin/sh\necho "$@" >>"%s"\n' "$E2E_TMP/started" >"$P/bin/wine"
chmod +x "$P/bin/wine"
run_copy() { (cd "$P" && DISPLAY=:99 PATH="$P/bin:$PATH" timeout 120 ./run.sh "$@") >"$E2E_TMP/run.log" 2>&1; }

good
timeout 120 "$P/scripts/build.sh" host >"$E2E_TMP/good.log" 2>&1
e2e_check "a good build exits 0" [ $? -eq 0 ]
e2e_check "a good build made the program" [ -x "$P/build/host/vireo.exe" ]

bad
timeout 120 "$P/scripts/build.sh" host >"$E2E_TMP/bad.log" 2>&1
rc=$?
e2e_check "a failing build exits non-zero (status $rc)" [ $rc -ne 0 ]
e2e_check "a failing build says so" grep -q "build of host failed" "$E2E_TMP/bad.log"
e2e_check "the compiler's error is shown" grep -q "missing_name" "$E2E_TMP/bad.log"

# Several targets: the first failure stops the script.
timeout 120 "$P/scripts/build.sh" host win32 >"$E2E_TMP/both.log" 2>&1
e2e_check "host win32: a failing first target exits non-zero" [ $? -ne 0 ]
e2e_check "host win32: the second target is not built" [ ! -e "$P/build/win32/build.ninja" ]

# run.sh starts what it built...
good
run_copy -ssh example
e2e_check "run.sh after a good build: status 0" [ $? -eq 0 ]
e2e_check "run.sh after a good build starts the exe" grep -qx "build/win32/vireo.exe -ssh example" "$E2E_TMP/started"

# ...but not the exe left from that build once the source no longer builds.
rm -f "$E2E_TMP/started"
bad
run_copy -ssh example
rc=$?
e2e_check "run.sh after a failing build exits non-zero (status $rc)" [ $rc -ne 0 ]
e2e_check "the stale exe is still there" [ -x "$P/build/win32/vireo.exe" ]
e2e_check "run.sh after a failing build starts nothing" [ ! -e "$E2E_TMP/started" ]
e2e_finish
