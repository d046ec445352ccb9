#!/usr/bin/env bash
# Whole presses of the tool under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer:
# builds the tests that drive the real window through whole updates against the server
# (update_procedure_test, update_request_test) with g++ -fsanitize=address,undefined in
# build-asan/, starts a private test server of its own on another loopback address, and runs
# them offscreen. Fails on any memory error, leak or undefined behaviour.
#
#   scripts/asan_press.sh
#
# ASAN_BUILD_DIR picks the build folder; ASAN_TESTDB_HOST the server's address (else the first
# free loopback address).
# Leaks that system libraries keep for themselves (or lose, as glibc's newlocale does with
# LOCPATH set) are suppressed by tests/fuzz/lsan.supp (listed at the end of a run when any was
# used); none in the tool's own code is.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${ASAN_BUILD_DIR:-$here/build-asan}"
tests=(update_procedure_test update_request_test)
sanitize="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"

mkdir -p "$build"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTARIFA_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    >"$build/asan-configure.log" 2>&1 || { cat "$build/asan-configure.log" >&2; exit 1; }
cmake --build "$build" -j"$(nproc)" --target "${tests[@]}" >"$build/asan-build.log" 2>&1 \
    || { tail -40 "$build/asan-build.log" >&2; exit 1; }

# A server of our own in a new folder, so that nobody else's tests share baza/baza1 with these.
unset TARIFA_TESTDB_DIR TARIFA_TEST_HOST TARIFA_TEST_PASSWORD TARIFA_TESTDB_HOST
[ -z "${ASAN_TESTDB_HOST:-}" ] || export TARIFA_TESTDB_HOST="$ASAN_TESTDB_HOST"
server_env="$("$here/scripts/testdb.sh" start)"
eval "$server_env"
trap '"$here/scripts/testdb.sh" stop' EXIT

export QT_QPA_PLATFORM=offscreen
# Slow unwinding: exact stacks through system libraries, which the suppressions match.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:fast_unwind_on_malloc=0"
export LSAN_OPTIONS="suppressions=$here/tests/fuzz/lsan.supp:print_suppressions=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

status=0
for t in "${tests[@]}"; do
    log="$build/asan-$t.log"
    rc=0
    "$build/tests/updater/$t" >"$log" 2>&1 || rc=$?
    passed="$(grep -c '^\[       OK \]' "$log" || true)"
    findings="$(grep -cE '^==[0-9]+==ERROR: (Address|Leak)Sanitizer|runtime error:' "$log" || true)"
    if [ "$rc" -eq 0 ] && [ "$findings" -eq 0 ]; then
        echo "asan $t: $passed tests passed, no memory error, no leak"
    else
        status=1
        echo "asan $t: exit $rc, $findings sanitizer reports ($passed tests passed); log: $log"
        grep -E 'ERROR: |SUMMARY: |runtime error:|\[  FAILED  \]' "$log" | head -10 | sed 's/^/    /'
    fi
    grep -A20 '^Suppressions used:' "$log" | sed 's/^/    /' || true
done
exit "$status"
