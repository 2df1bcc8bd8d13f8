#!/usr/bin/env bash
# Command 1: installs what is missing of the run part of tools/setup.sh
# (toolchain and libraries, no test peer), builds an optimised nvrcore, prepares
# a local root inside the checkout (board profile, factory settings,
# stand-in system tools) and runs the recorder in the foreground on it.
set -euo pipefail
CALLER=$PWD
cd "$(dirname "$0")/.."

case "${1:-}" in
  -h | --help)
    cat <<'EOF'
usage: bash tools/run.sh [NVRCORE ARGS...]
Builds and runs the recorder in the foreground on a local root (Ctrl-C stops it).
  (no argument)      install the run part of setup.sh, build build/release, make run/root, run nvrcore on it
  NVRCORE ARGS       passed on to nvrcore after --root (nvrcore --help lists them)
  NVR_ROOT=DIR       run on DIR instead of run/root (made or completed by tools/mkroot.sh)
  NVR_RUN_BUILD=DIR  build in DIR instead of build/release
The recorder is started again after a restart or a crash (tools/run_loop.sh).
EOF
    exit 0 ;;
esac

BUILD=${NVR_RUN_BUILD:-build/release}
ROOT=${NVR_ROOT:-$PWD/run/root}
# nvrcore takes an absolute root; a relative one is the caller's.
case $ROOT in /*) ;; *) ROOT=$CALLER/$ROOT ;; esac
# A recorder already running on the root stops this start before it
# installs, builds or prepares anything.
bash tools/run_loop.sh --check "$ROOT"

bash tools/setup.sh run

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNVR_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target nvrcore nvrmt oag_onvif_discovery oag_onvif_event

bash tools/mkroot.sh "$ROOT"
# The camera discovery library goes where the recorder opens it.
install -D -m 0644 "$BUILD/src/oag/lib/discovery/liboag_onvif_discovery.so" "$ROOT/usr/lib/liboag_onvif_discovery.so"
# So does the camera event library (alarm subscriptions of ONVIF cameras).
install -D -m 0644 "$BUILD/src/oag/lib/onvif_event/liboag_onvif_event.so" "$ROOT/usr/lib/liboag_onvif_event.so"
echo "nvrcore: root $ROOT (maintenance: $BUILD/tools/nvrmt --root $ROOT list)"
exec bash tools/run_loop.sh "$ROOT" "$BUILD/src/nvrcore" --root "$ROOT" "$@"
