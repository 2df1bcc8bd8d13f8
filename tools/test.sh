#!/usr/bin/env bash
# Command 2: installs what is missing (both parts of tools/setup.sh), builds
# with AddressSanitizer and UndefinedBehaviorSanitizer, runs the whole test
# suite in parallel, and builds the recorder with its tests and benchmarks
# once without sanitizers at -O3 (other warnings show there, and warnings
# are errors).
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  -h | --help)
    cat <<'EOF'
usage: bash tools/test.sh [CTEST ARGS...]
Installs the test part of setup.sh, builds build/asan (sanitizers, tests, benchmarks), runs the suite.
  (no argument)       the whole suite with CTest in parallel; also the -O3 build and the fuzz runs
  CTEST ARGS          passed to ctest, e.g. -R test_adapter or -L e2e
  NVR_TEST_BUILD=DIR  the sanitizer build's directory (build/asan)
  NVR_JOBS=N          build jobs (all CPUs); NVR_TEST_JOBS=N tests at once (at least 4)
EOF
    exit 0 ;;
esac

# Where the time goes: each phase prints its wall time and the CPU time
# (user + system) of the processes it waited for.
phase() {
  local name=$1
  shift
  local TIMEFORMAT="test: $name: %0R s wall, %0U s user, %0S s sys"
  time "$@"
}

phase setup bash tools/setup.sh test

BUILD=${NVR_TEST_BUILD:-build/asan}
JOBS=${NVR_JOBS:-$(nproc)}
# The benchmarks are built too: each runs once at its smallest (ctest label
# "bench"), so one that no longer sets up fails the suite.
# Line tables only (-g1): sanitizer reports keep their files and lines; the
# seventy-odd test binaries, each linking most of the recorder, carry less
# debug data to write and link.
build_sanitized() {
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
      -DNVR_SANITIZE=ON -DNVR_TESTS=ON -DNVR_BENCH=ON >/dev/null
  cmake --build "$BUILD" -j "$JOBS"
}
phase "sanitizer build" build_sanitized

# The optimised build: the recorder, its tools, tests and benchmarks, as
# the documented optimised configurations build them (its own build
# directory; tools/run.sh keeps build/release for RelWithDebInfo). It is
# built for its warnings, which only optimisation shows (bounds and
# overflow analysis after inlining); nothing of it runs. The generated
# ONVIF code, whose warnings are off, is compiled without optimisation
# there.
OPT_BUILD=${NVR_OPT_BUILD:-build/release-check}
build_optimised() {
  cmake -S . -B "$OPT_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNVR_TESTS=ON -DNVR_BENCH=ON \
      -DNVR_WARNINGS_ONLY=ON >/dev/null
  nice -n 19 cmake --build "$OPT_BUILD" -j "$JOBS"
}

# The fuzz harnesses (tests/fuzz): built with clang in a build directory of
# their own and run for a fixed number of inputs each, from seed corpora the
# build writes. Skipped when there is no clang.
FUZZ_BUILD=${NVR_FUZZ_BUILD:-build/fuzz}
CLANGXX=$(command -v clang++-14 || command -v clang++ || true)
CLANGC=$(command -v clang-14 || command -v clang || true)
build_fuzz() {
  CC=$CLANGC CXX=$CLANGXX cmake -S . -B "$FUZZ_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DNVR_FUZZ=ON -DNVR_TESTS=OFF >/dev/null
  nice -n 19 cmake --build "$FUZZ_BUILD" -j "$JOBS" --target fuzz_all
}

# Those two builds run while the tests do, at the lowest priority: most
# tests wait on peers and sockets, so even a two-core machine has CPU to
# spare then, and the tests keep theirs. Their output goes to a log, shown
# when they fail; in a process group of their own, they stop with the
# script.
OTHER_LOG=$BUILD/other-builds.log
other_builds() {
  phase "optimised build" build_optimised
  if [ -n "$CLANGXX" ]; then
    phase "fuzz build" build_fuzz
  fi
}
set -m
other_builds >"$OTHER_LOG" 2>&1 &
OTHER=$!
set +m
trap '[ -z "$OTHER" ] || kill -- -"$OTHER" 2>/dev/null || true' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Each test runs once: a failure is a failure (tools/flakes.sh finds the
# tests that fail now and then, before they land). Most end-to-end tests
# spend their time waiting on peers and sockets, so a small machine runs at
# least four at once.
TEST_JOBS=${NVR_TEST_JOBS:-$((JOBS < 4 ? 4 : JOBS))}
run_tests() {
  (cd "$BUILD" && ctest --output-on-failure -j "$TEST_JOBS" --schedule-random --timeout 600 "$@")
}
phase tests run_tests "$@"

other_status=0
wait "$OTHER" || other_status=$?
OTHER=
if [ "$other_status" -ne 0 ]; then
  grep -v '^\[[0-9]*/[0-9]*\] ' "$OTHER_LOG" | tail -n 200
  echo "test: the optimised or the fuzz build failed (log: $OTHER_LOG)" >&2
  exit "$other_status"
fi
grep '^test: ' "$OTHER_LOG" >&2 || true
if [ -z "$CLANGXX" ]; then
  echo "test: no clang++, fuzz harnesses skipped"
  exit 0
fi
run_fuzz() {
  (cd "$FUZZ_BUILD" && ctest --output-on-failure -j "$JOBS" -L fuzz)
}
phase "fuzz runs" run_fuzz
