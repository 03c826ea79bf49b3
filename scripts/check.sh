#!/bin/sh
# Builds and tests everything: the optimised build, then the same suite under
# AddressSanitizer with UndefinedBehaviorSanitizer, and under ThreadSanitizer;
# each build option configured and built on its own; the fuzzers for a
# bounded number of inputs; the man pages; the sample alert rules, with
# promtool; the Debian package, of a simulated build and of a build against
# a stand-in for the real U12 driver; the station rig, the package under
# systemd in a booted Debian container. Any
# failing test, sanitizer report, finding or build fails the run. Nothing is
# passed over in silence: what cannot be checked here fails the run or is
# named on a line "skipped: <why>".
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh

: "${CMAKE_BUILD_PARALLEL_LEVEL:=$(nproc)}"
: "${CTEST_PARALLEL_LEVEL:=$(nproc)}"
export CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL

fail() {
    echo "==== check failed: $1"
    exit 1
}

# What the run needs. A missing piece fails it: CMake and the scripts would
# otherwise leave out what is not there.
for dir in src u12sim tools radarsim tests fuzz bench; do
    [ -f "$dir/CMakeLists.txt" ] || fail "$dir/CMakeLists.txt is missing"
done
for dir in man contrib; do
    [ -d "$dir" ] || fail "folder $dir/ is missing"
done
for script in scripts/fuzz.sh scripts/man-lint.sh scripts/package-test.sh scripts/station-rig.sh; do
    [ -f "$script" ] || fail "$script is missing"
    [ -x "$script" ] || fail "$script is not executable"
done
for program in cmake ctest c++ cc clang clang++ groff gzip dpkg-deb readelf; do
    command -v "$program" >/dev/null 2>&1 || fail "$program is not installed"
done

# Every test that a ctest JUnit report ($2) lists as skipped or disabled, one
# line "skipped: <test>: <why>", then the count for preset $1. The reason is
# the message the test gave GTEST_SKIP (the lines between GoogleTest's
# "<file>:<line>: Skipped" and "[  SKIPPED ]" in its output), else ctest's.
list_skipped() {
    [ -f "$2" ] || fail "$1: ctest wrote no JUnit report $2"
    awk -v preset="$1" '
        function unxml(s) {
            gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s)
            gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s)
            gsub(/&amp;/, "\\&", s)
            return s
        }
        function attr(line, key,   v) {
            v = line
            if (!sub(".* " key "=\"", "", v))
                return ""
            sub(/".*/, "", v)
            return unxml(v)
        }
        /<testcase / {
            total++
            name = attr($0, "name")
            skipped = $0 ~ /status="disabled"/
            ctest_why = skipped ? "disabled" : ""
            why = ""
            in_why = 0
            next
        }
        /<skipped/ { skipped = 1; ctest_why = attr($0, "message"); next }
        in_why && (/\[  SKIPPED \]/ || /<\/system-out>/) { in_why = 0 }
        in_why && NF { why = why (why == "" ? "" : " ") unxml($0) }
        /: Skipped$/ { in_why = 1 }
        /<\/testcase>/ && skipped {
            if (why == "")
                why = (ctest_why == "" || ctest_why == "SKIP_REGULAR_EXPRESSION_MATCHED") ? "the test gave no reason" : ctest_why
            print "skipped: " name ": " why
            n++
        }
        END { printf "%s: %d of %d tests skipped\n", preset, n, total }
    ' "$2"
}

# Each preset configured, built and tested as its workflow does it, with a
# JUnit report of the tests: the skipped ones are named with their reasons
# (a test skips itself where the machine cannot give it what it needs, as a
# user without root a tmpfs or a network namespace of its own), also when
# some failed.
for preset in release asan tsan; do
    echo "==== $preset"
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    junit=$PWD/build/$preset/ctest-junit.xml
    rm -f "$junit"
    tests_passed=1
    ctest --preset "$preset" --output-junit "$junit" || tests_passed=0
    list_skipped "$preset" "$junit"
    [ "$tests_passed" = 1 ] || fail "$preset: tests failed"
done

# Each option on its own, from the defaults of a plain configure: configure
# and build, no test run.
options=build/options
mkdir -p "$options"

# A plain configure: warnings are not errors. Configure only; the build of
# the same configuration with warnings as errors follows.
echo "==== option: defaults (configure only)"
cmake -S . -B "$options/defaults" >"$options/defaults.log" 2>&1 ||
    { cat "$options/defaults.log"; fail "configure with the defaults"; }
grep -qx 'STATION_WERROR:BOOL=OFF' "$options/defaults/CMakeCache.txt" ||
    fail "a plain configure treats warnings as errors"
# A machine without Google Benchmark: the plain configure leaves the
# benchmarks out and says so.
echo "==== option: defaults without Google Benchmark (configure only)"
cmake -S . -B "$options/no-benchmark" -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    >"$options/no-benchmark.log" 2>&1 ||
    { cat "$options/no-benchmark.log"; fail "configure without Google Benchmark"; }
grep 'skipped: benchmarks' "$options/no-benchmark.log" ||
    fail "configure without Google Benchmark does not say the benchmarks are skipped"
# Warnings as errors, as everywhere in CI, then each option turned away from
# its default on its own in the same tree: a changed option rebuilds only
# what it changes, so the option builds stay short.
option_build() {
    echo "==== option: $1"
    shift
    cmake -S . -B "$options/plain" -DSTATION_WERROR=ON -DSTATION_TESTS=ON -DSTATION_BENCH=ON "$@" \
        >"$options/plain.log" 2>&1 ||
        { cat "$options/plain.log"; fail "configure with $*"; }
    grep -E '(^-- |^  )skipped: ' "$options/plain.log" || true
    cmake --build "$options/plain" >>"$options/plain.log" 2>&1 ||
        { tail -n 60 "$options/plain.log"; fail "build with $*"; }
}
option_build STATION_WERROR=ON
option_build STATION_TESTS=OFF -DSTATION_TESTS=OFF
option_build STATION_BENCH=OFF -DSTATION_BENCH=OFF

# The fuzzers need clang: with the default compiler the configure must
# refuse with a message that says how to configure instead.
echo "==== option: STATION_FUZZ=ON with the default compiler"
rm -rf "$options/fuzz-default-compiler"
if cmake -S . -B "$options/fuzz-default-compiler" -DSTATION_FUZZ=ON \
        >"$options/fuzz-default-compiler.log" 2>&1; then
    if ! grep -q 'Clang' "$options/fuzz-default-compiler/CMakeCache.txt"; then
        fail "STATION_FUZZ=ON configured without clang"
    fi
    echo "the default compiler is clang: configured"
else
    grep -q 'STATION_FUZZ=ON needs clang' "$options/fuzz-default-compiler.log" ||
        { cat "$options/fuzz-default-compiler.log"; fail "STATION_FUZZ=ON refused without its message"; }
    echo "refused as it should be: $(grep -o 'STATION_FUZZ=ON needs clang[^.]*' \
        "$options/fuzz-default-compiler.log" | head -n 1)"
fi
# With clang and no sanitizer: the programs and tests that link the
# instrumented libraries must link too.
echo "==== option: STATION_FUZZ=ON with clang"
fuzzdir=$options/fuzz-clang
cmake -S . -B "$fuzzdir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DSTATION_WERROR=ON -DSTATION_FUZZ=ON >"$fuzzdir.log" 2>&1 ||
    { cat "$fuzzdir.log"; fail "configure with STATION_FUZZ=ON and clang"; }
cmake --build "$fuzzdir" >>"$fuzzdir.log" 2>&1 ||
    { tail -n 60 "$fuzzdir.log"; fail "build with STATION_FUZZ=ON and clang"; }

echo "==== fuzzers"
scripts/fuzz.sh

echo "==== man pages"
scripts/man-lint.sh

echo "==== alert rules"
scripts/promtool-check.sh

echo "==== package (simulated U12 driver)"
scripts/package-test.sh
echo "==== package (stand-in for the real U12 driver)"
scripts/package-test.sh --stand-in-driver
# The rig says "skipped: <why>" where this machine cannot boot a container.
echo "==== station rig (systemd in a container)"
scripts/station-rig.sh

echo "==== all checks passed"
