#!/bin/sh
# Builds and tests everything: the optimised build, then the same suite under
# AddressSanitizer with UndefinedBehaviorSanitizer, and under ThreadSanitizer.
# Any failing test or sanitizer report fails the run.
set -eu
cd "$(dirname "$0")/.."

: "${CMAKE_BUILD_PARALLEL_LEVEL:=$(nproc)}"
: "${CTEST_PARALLEL_LEVEL:=$(nproc)}"
export CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL

for preset in release asan tsan; do
    echo "==== $preset"
    cmake --workflow --preset "$preset"
done
echo "==== all checks passed"
