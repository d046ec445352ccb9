#!/usr/bin/env bash
# Sets everything up and runs every test: packages, build, the private test server, CTest.
# The last line printed is the count of tests run and failed, or that the run was interrupted.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"

scripts/setup.sh
scripts/build.sh

# The server of an exported TARIFA_TESTDB_DIR when one runs there; otherwise one of our own
# (a new folder, unless TARIFA_TESTDB_DIR names one), stopped at the end.
started=0
if ! scripts/testdb.sh env >/dev/null 2>&1; then started=1; fi
server_env="$(scripts/testdb.sh start)"
eval "$server_env"
cleanup() { if [ "$started" = 1 ]; then scripts/testdb.sh stop; fi; }
trap cleanup EXIT

log="$(mktemp)"
# Ctrl-C stops CTest, which then prints no summary: remember it, so that the count says so.
interrupted=0
trap 'interrupted=1' INT
set +e
(cd "${BUILD_DIR:-$here/build}" && ctest --output-on-failure -j"$(nproc)" ${CTEST_ARGS:-}) 2>&1 | tee -i "$log"
status=${PIPESTATUS[0]}
set -e

# A short fuzzing round over the protocol parsers and the statement-text scanner.
if [ "${TARIFA_SKIP_FUZZ:-0}" != 1 ] && [ "$interrupted" = 0 ]; then
    set +e
    scripts/fuzz.sh "${TARIFA_FUZZ_SECONDS:-20}" 2>&1 | tee -a "$log"
    fuzz_status=${PIPESTATUS[0]}
    set -e
    [ "$fuzz_status" -eq 0 ] || status=$fuzz_status
fi

summary="$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)"
finished="$(grep -cE '^ *[0-9]+/[0-9]+ Test +#' "$log" || true)"
rm -f "$log"
if [ "$interrupted" = 1 ]; then
    echo "tests run: interrupted (Ctrl-C) after $finished tests finished; no count of the whole run"
    [ "$status" -ne 0 ] || status=130
elif [ -n "$summary" ]; then
    total="$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")"
    failed="$(sed -E 's/.*, ([0-9]+) tests? failed.*/\1/' <<<"$summary")"
    echo "tests run: $total, failed: $failed"
else
    echo "tests run: 0, failed: 0 (CTest printed no summary)"
fi
exit "$status"
