#!/usr/bin/env bash
# Builds the libFuzzer harnesses (tests/fuzz/) with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs them side by side for the given seconds each, starting
# from their committed seeds. Fails on any crash, leak, time-out or broken invariant.
#
#   scripts/fuzz.sh          20 s per harness (CI)
#   scripts/fuzz.sh 600      a long run: ten minutes per harness
#
# Prints one line per harness: executions and crashes. What the fuzzer finds goes into
# <build>/fuzz-work/<harness>/ (corpus/ grows over runs, artifacts/ holds a crashing input);
# the committed seeds are only read. FUZZ_BUILD_DIR picks the build folder (build-fuzz).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-20}"
build="${FUZZ_BUILD_DIR:-$here/build-fuzz}"
harnesses=(login query statement_text)

command -v clang++ >/dev/null || { echo "fuzz: clang++ not found (scripts/setup.sh installs it)" >&2; exit 1; }

mkdir -p "$build"
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARIFA_FUZZ=ON -DTARIFA_BENCH=OFF >"$build/fuzz-configure.log" 2>&1 \
    || { cat "$build/fuzz-configure.log" >&2; exit 1; }
cmake --build "$build" -j"$(nproc)" --target "${harnesses[@]/#/fuzz_}" >"$build/fuzz-build.log" 2>&1 \
    || { tail -40 "$build/fuzz-build.log" >&2; exit 1; }

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}"

pids=()
for h in "${harnesses[@]}"; do
    work="$build/fuzz-work/$h"
    mkdir -p "$work/corpus" "$work/artifacts"
    rm -f "$work/artifacts/"*
    # New inputs go to the first folder only: the work corpus, never the committed seeds;
    # the inputs of past crashes run first of all.
    inputs=("$work/corpus" "$here/tests/fuzz/corpus/$h")
    [ -d "$here/tests/fuzz/regressions/$h" ] && inputs+=("$here/tests/fuzz/regressions/$h")
    dict=()
    [ -f "$here/tests/fuzz/$h.dict" ] && dict=("-dict=$here/tests/fuzz/$h.dict")
    (
        start=$SECONDS
        rc=0
        "$build/tests/fuzz/fuzz_$h" "${inputs[@]}" "${dict[@]}" \
            -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="$work/artifacts/" >"$work/log" 2>&1 || rc=$?
        echo $((SECONDS - start)) >"$work/seconds"
        exit "$rc"
    ) &
    pids+=($!)
done

status=0
for i in "${!harnesses[@]}"; do
    h="${harnesses[$i]}"
    work="$build/fuzz-work/$h"
    rc=0
    wait "${pids[$i]}" || rc=$?
    runs="$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$work/log" | tail -1)"
    if [ -z "$runs" ]; then  # stopped by a crash: the last status line has the count
        runs="$(sed -nE 's/^#([0-9]+).*/\1/p' "$work/log" | tail -1)"
    fi
    crashes="$(find "$work/artifacts" -type f | wc -l)"
    if [ "$rc" -ne 0 ] && [ "$crashes" -eq 0 ]; then crashes=1; fi
    echo "fuzz $h: ${runs:-0} executions in $(cat "$work/seconds") s, $crashes crashes"
    if [ "$crashes" -ne 0 ]; then
        status=1
        grep -E 'ERROR|SUMMARY|runtime error|terminate called|what\(\)' "$work/log" | head -5 | sed 's/^/    /'
        find "$work/artifacts" -type f | sed 's/^/    input: /'
        echo "    log: $work/log"
    fi
done
exit "$status"
