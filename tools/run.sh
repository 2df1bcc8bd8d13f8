#!/usr/bin/env bash
# Command 1: installs what is missing, builds an optimised nvrcore, prepares
# a local root inside the checkout (board profile, factory settings,
# stand-in system tools) and runs the recorder in the foreground on it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh

BUILD=${NVR_RUN_BUILD:-build/release}
ROOT=${NVR_ROOT:-$PWD/run/root}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNVR_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target nvrcore nvrmt

bash tools/mkroot.sh "$ROOT"
echo "nvrcore: root $ROOT (maintenance: $BUILD/tools/nvrmt --root $ROOT list)"
exec "$BUILD/src/nvrcore" --root "$ROOT" "$@"
