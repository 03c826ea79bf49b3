#!/bin/sh
# Builds and tests everything: the optimised build, then the same suite under
# AddressSanitizer with UndefinedBehaviorSanitizer, and under ThreadSanitizer;
# the fuzzers for a bounded number of inputs; the man pages; the Debian
# package. Any failing test, sanitizer report or finding fails the run.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh

: "${CMAKE_BUILD_PARALLEL_LEVEL:=$(nproc)}"
: "${CTEST_PARALLEL_LEVEL:=$(nproc)}"
export CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL

for preset in release asan tsan; do
    echo "==== $preset"
    cmake --workflow --preset "$preset"
done

if [ -x scripts/fuzz.sh ]; then
    echo "==== fuzzers"
    scripts/fuzz.sh
fi

echo "==== man pages"
scripts/man-lint.sh

echo "==== package"
scripts/package-test.sh

echo "==== all checks passed"
