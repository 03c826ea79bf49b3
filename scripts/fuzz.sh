#!/bin/sh
# Builds the libFuzzer harnesses (the fuzz preset: clang, AddressSanitizer
# with UndefinedBehaviorSanitizer) and runs every fuzzer from its seed
# corpus. Any finding (crash, sanitizer report, broken property, leak,
# timeout) fails the run; its input is kept in
# build/fuzz/fuzz-work/<fuzzer>/findings/.
#
#   scripts/fuzz.sh            20000 inputs per fuzzer (CI; well under 3 min)
#   scripts/fuzz.sh 500000     that many inputs per fuzzer
#   FUZZ_SECONDS=600 scripts/fuzz.sh
#                              600 seconds per fuzzer instead of a count
#   FUZZ_KEEP=1 scripts/fuzz.sh ...
#                              go on from the inputs found by earlier runs
#                              instead of starting again from the seeds
#
# A finding is replayed with: build/fuzz/fuzz/fuzz_<fuzzer> <input file>
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

runs=${1:-${FUZZ_RUNS:-20000}}
seconds=${FUZZ_SECONDS:-}
: "${CMAKE_BUILD_PARALLEL_LEVEL:=$(nproc)}"
export CMAKE_BUILD_PARALLEL_LEVEL

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

bin=$root/build/fuzz/fuzz
work=$root/build/fuzz/fuzz-work
if [ -z "${FUZZ_KEEP:-}" ]; then
    rm -rf "$work"
fi

if [ -n "$seconds" ]; then
    limit="-max_total_time=$seconds"
else
    limit="-runs=$runs"
fi

failed=0
# fuzzer and the longest input worth trying: a little more than the largest
# record (the surplus of a too-long announcement must stay in the stream),
# and for the client several frames of a dual-polarisation session.
for entry in header:64 init_dc:256 register_dc:256 register_cc:4400 attnwatch:8192; do
    name=${entry%%:*}
    max_len=${entry#*:}
    mkdir -p "$work/$name/corpus" "$work/$name/findings"
    log=$work/$name/log
    start=$(date +%s.%N)
    # close_fd_mask=2: the client writes the server's answer to standard
    # error on every run; libFuzzer and the sanitizers still report.
    if "$bin/fuzz_$name" "$limit" -max_len="$max_len" -timeout=10 -close_fd_mask=2 \
        -dict="$bin/attnwatch.dict" -artifact_prefix="$work/$name/findings/" \
        -print_final_stats=1 "$work/$name/corpus" "$bin/corpus/$name" >"$log" 2>&1; then
        status=ok
    else
        status=FAILED
        failed=1
    fi
    end=$(date +%s.%N)
    # The last status line: inputs run (#), edges (cov) and features (ft)
    # reached; the rate is taken over the whole run, seeds included.
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)
    inputs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' || true)
    rate=$(awk -v n="${inputs:-0}" -v a="$start" -v b="$end" \
        'BEGIN { t = b - a; printf "%.1f s, %.0f inputs/s", t, (t > 0 ? n / t : 0) }')
    echo "fuzz_$name: $status  ${done_line:-no DONE line}  ($rate)"
    if [ "$status" = FAILED ]; then
        tail -n 40 "$log"
    fi
done

if [ "$failed" -ne 0 ]; then
    echo "==== fuzzing found a fault (inputs in $work/*/findings/)"
    exit 1
fi
echo "==== fuzzing: no findings"
