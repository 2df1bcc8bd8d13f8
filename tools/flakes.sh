#!/usr/bin/env bash
# Finds flaky tests: runs chosen tests (or the whole suite) N times under
# parallel load and lists every test that failed at least once.
#
#   tools/flakes.sh [-n ROUNDS] [-R REGEX] [-E REGEX] [-L LABEL] [-c CPUS]
#                   [-j JOBS] [--hog N] [-b BUILD] [-o DIR]
#
#   -n ROUNDS  rounds of the chosen tests (default 10)
#   -R/-E/-L   ctest's own selection: include regex, exclude regex, label
#   -c CPUS    pin everything (ctest, its tests, the hog) to a taskset CPU
#              list, e.g. 0,1 for a 2-core machine
#   -j JOBS    tests at once (default twice the CPUs it runs on)
#   --hog N    busy loops beside the tests (default one per CPU; 0: none;
#              fill: as many as the CPUs left idle by everything else,
#              measured before each round, for a machine others share)
#   -b BUILD   the built tree (default build/asan, as tools/test.sh)
#   -o DIR     where the logs go (default BUILD/flakes/<date-time>)
#
# The tests run as tools/test.sh runs them (sanitizer options, random
# order, 600 s time-out) but once each, with no retry. Each round keeps
# ctest's log and JUnit file; each failure's own output is cut out to
# DIR/round-K/<test>.log. The summary (also DIR/summary.txt) names every
# test that failed with its rounds, failing cases and logs. Exit status 1
# when anything failed. Two runs must not share a build tree (ctest keeps
# its logs there).
set -euo pipefail
cd "$(dirname "$0")/.."

ROUNDS=10
BUILD=${NVR_TEST_BUILD:-build/asan}
CPUS=
JOBS=
HOG=
OUT=
SEL=()
while [ $# -gt 0 ]; do
    case $1 in
    -n) ROUNDS=$2; shift 2 ;;
    -R | -E | -L) SEL+=("$1" "$2"); shift 2 ;;
    -c) CPUS=$2; shift 2 ;;
    -j) JOBS=$2; shift 2 ;;
    --hog) HOG=$2; shift 2 ;;
    -b) BUILD=$2; shift 2 ;;
    -o) OUT=$2; shift 2 ;;
    -h | --help) sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "flakes: unknown argument $1 (see --help)" >&2; exit 2 ;;
    esac
done
[ -f "$BUILD/CTestTestfile.cmake" ] || { echo "flakes: no built tree in $BUILD (run tools/test.sh first)" >&2; exit 2; }
BUILD=$(cd "$BUILD" && pwd)

# The CPUs the tests and the hog share.
if [ -n "$CPUS" ]; then
    mapfile -t CPU_LIST < <(taskset -c "$CPUS" sh -c 'taskset -cp $$' | sed 's/.*: //' | tr ',' '\n' |
        awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }')
    PIN=(taskset -c "$CPUS")
else
    mapfile -t CPU_LIST < <(seq 0 $(($(nproc) - 1)))
    PIN=()
fi
NCPU=${#CPU_LIST[@]}
JOBS=${JOBS:-$((2 * NCPU))}
HOG=${HOG:-$NCPU}
OUT=${OUT:-$BUILD/flakes/$(date +%Y%m%d-%H%M%S)}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The hog: one busy shell per slot, on the CPUs in turn when pinned; its
# pids are ours to stop.
HOG_PIDS=()
stop_hog() {
    local pid
    for pid in "${HOG_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${HOG_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
    HOG_PIDS=()
}
trap 'stop_hog' EXIT
trap 'stop_hog; exit 130' INT TERM
# CPUs of ours that nothing used over 2 s (from /proc/stat's idle times).
idle_cpus() {
    local -A a b
    local cpu user nice sys idle iow rest
    while read -r cpu user nice sys idle iow rest; do a[$cpu]=$((idle + iow)); done < <(grep '^cpu[0-9]' /proc/stat)
    sleep 2
    while read -r cpu user nice sys idle iow rest; do b[$cpu]=$((idle + iow)); done < <(grep '^cpu[0-9]' /proc/stat)
    local ticks=0 c
    for c in "${CPU_LIST[@]}"; do ticks=$((ticks + b[cpu$c] - a[cpu$c])); done
    # 100 ticks a second per CPU, over 2 s
    echo $(((ticks + 100) / 200))
}
start_hog() {
    local n=$HOG i
    [ "$n" = fill ] && n=$(idle_cpus)
    for ((i = 0; i < n; i++)); do
        if [ -n "$CPUS" ]; then
            taskset -c "${CPU_LIST[$((i % NCPU))]}" sh -c 'while :; do :; done' &
        else
            sh -c 'while :; do :; done' &
        fi
        HOG_PIDS+=($!)
    done
}

# Writes the output of test $2 from ctest's JUnit file $1 to $3.
cut_log() {
    python3 - "$1" "$2" "$3" <<'PY'
import sys
import xml.etree.ElementTree as ET
src, name, dst = sys.argv[1:]
with open(dst, "w") as out:
    for case in ET.parse(src).getroot().iter("testcase"):
        if case.get("name") == name:
            out.write("%s: %s, %s s\n" % (name, case.get("status"), case.get("time")))
            for tag in ("failure", "system-out", "system-err"):
                for el in case.iter(tag):
                    out.write((el.get("message") or "") + (el.text or "") + "\n")
PY
}

echo "flakes: $ROUNDS rounds of ctest -j $JOBS ${SEL[*]:-(whole suite)} on ${NCPU} CPUs${CPUS:+ ($CPUS)}, busy loops: $HOG; logs in $OUT"
SUMMARY=$OUT/failures.txt
: >"$SUMMARY"
T0=$(date +%s)
for ((r = 1; r <= ROUNDS; r++)); do
    RD=$OUT/round-$r
    mkdir -p "$RD"
    start_hog
    t=$(date +%s)
    rc=0
    (cd "$BUILD" && "${PIN[@]}" ctest -j "$JOBS" --schedule-random --timeout 600 --output-on-failure \
        --output-junit "$RD/junit.xml" "${SEL[@]}" >"$RD/ctest.log" 2>&1) || rc=$?
    failed=()
    if [ -s "$RD/junit.xml" ]; then
        mapfile -t failed < <(python3 -c '
import sys, xml.etree.ElementTree as ET
for c in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    if c.get("status") not in ("run", "disabled"):
        print(c.get("name"))' "$RD/junit.xml")
    fi
    if [ $rc -ne 0 ] && [ ${#failed[@]} -eq 0 ]; then
        failed=("(ctest itself: exit $rc, see $RD/ctest.log)")
    fi
    summary=$(grep -E '^[0-9]+% tests passed' "$RD/ctest.log" || echo "ctest exit $rc")
    echo "round $r/$ROUNDS: $summary ($(($(date +%s) - t)) s, ${#HOG_PIDS[@]} busy loops, load $(cut -d' ' -f1-3 /proc/loadavg) at its end)"
    for name in "${failed[@]}"; do
        log=$RD/$name.log
        if [[ $name == "(ctest"* ]]; then
            log=$RD/ctest.log
        else
            cut_log "$RD/junit.xml" "$name" "$log" || log=$RD/ctest.log
        fi
        why=$(grep -E "^ *[0-9]+/[0-9]+ Test +#[0-9]+: $name \.+" "$RD/ctest.log" | sed 's/.*\*\*\*//; s/ \+[0-9.]\+ sec$//' | head -1 || true)
        cases=$(grep -oE '^\[  FAILED  \] [A-Za-z0-9_./]+' "$log" | awk '{print $4}' | sort -u | tr '\n' ' ' || true)
        printf '%s\tround %d\t%s\t%s\t%s\n' "$name" "$r" "${why:-failed}" "${cases:--}" "$log" >>"$SUMMARY"
        echo "  FAILED $name ${why:+($why)} ${cases:+[$cases]} -> $log"
    done
    stop_hog
done

{
    echo "flakes: $ROUNDS rounds, ctest -j $JOBS ${SEL[*]:-(whole suite)}, ${NCPU} CPUs${CPUS:+ ($CPUS)}, busy loops: $HOG, $(($(date +%s) - T0)) s"
    if [ -s "$SUMMARY" ]; then
        echo "tests that failed at least once (test, failures, rounds):"
        awk -F'\t' '{ n[$1]++; r[$1] = r[$1] (r[$1] == "" ? "" : ",") substr($2, 7) } END { for (t in n) printf "  %s\t%d\t%s\n", t, n[t], r[t] }' "$SUMMARY" | sort
        echo "each failure (test, round, how, failing cases, log):"
        sed 's/^/  /' "$SUMMARY"
    else
        echo "no test failed"
    fi
} | tee "$OUT/summary.txt"
[ ! -s "$SUMMARY" ]
