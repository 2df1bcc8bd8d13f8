#!/usr/bin/env bash
# Command 2: installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite in parallel.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh

BUILD=${NVR_TEST_BUILD:-build/asan}
JOBS=${NVR_JOBS:-$(nproc)}
# The benchmarks are built too: each runs once at its smallest (ctest label
# "bench"), so one that no longer sets up fails the suite.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNVR_SANITIZE=ON -DNVR_TESTS=ON -DNVR_BENCH=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# A test that fails is run once more before the suite counts it failed: the
# end-to-end tests race real peers (ffmpeg, gst-rtsp-server, namespaces) on
# whatever the CI machine gives them. The first failure stays in the log.
(cd "$BUILD" && ctest --output-on-failure -j "$JOBS" --schedule-random --timeout 600 --repeat until-pass:2 "$@")

# The fuzz harnesses (tests/fuzz): built with clang in a build directory of
# their own and run for a fixed number of inputs each, from seed corpora the
# build writes. Skipped when there is no clang.
FUZZ_BUILD=${NVR_FUZZ_BUILD:-build/fuzz}
CLANGXX=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$CLANGXX" ]; then
  echo "test: no clang++, fuzz harnesses skipped"
  exit 0
fi
CLANGC=$(command -v clang-14 || command -v clang)
CC=$CLANGC CXX=$CLANGXX cmake -S . -B "$FUZZ_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNVR_FUZZ=ON -DNVR_TESTS=OFF >/dev/null
cmake --build "$FUZZ_BUILD" -j "$JOBS" --target fuzz_all
(cd "$FUZZ_BUILD" && ctest --output-on-failure -j "$JOBS" -L fuzz)
