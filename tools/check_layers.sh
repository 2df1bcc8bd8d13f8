#!/usr/bin/env bash
# Includes point down only (docs/architecture.md, "Layers"): the platform
# floor includes nothing from the modules, the tests or the benchmarks; the
# message codecs include nothing of the modules; the system layer sees no
# other platform part but the shared types; nothing in src/ but the start
# table's own room (src/main, on top) includes it; no room includes another
# room's internal header (a room: a folder under src/, the camera libraries
# of src/oag/lib one of their own, or a platform part). Prints each
# offending line and exits 1; 0 when every include points down.
set -euo pipefail
case "${1:-}" in
  -h | --help)
    cat <<'EOF'
usage: bash tools/check_layers.sh [CHECKOUT]
Checks that includes point down only (docs/architecture.md, "Layers"); prints each offending line and
exits 1, else 0.
EOF
    exit 0 ;;
esac
ROOT=${1:-$(dirname "$0")/..}
cd "$ROOT"

status=0
# check DIR PATTERN WHY [ALLOWED]: every include line under DIR matching
# PATTERN (and not ALLOWED) is a fault. Quoted, angled and relative forms
# are all read.
check() {
  local dir=$1 pattern=$2 why=$3 allowed=${4:-'^$'} hits
  [ -d "$dir" ] || return 0
  hits=$(grep -rnE --include='*.h' --include='*.hpp' --include='*.c' --include='*.cpp' \
    "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($pattern)" "$dir" | grep -vE "$allowed" || true)
  if [ -n "$hits" ]; then
    printf '%s\n%s\n' "$why:" "$hits"
    status=1
  fi
}

check platform '(\.\./)*(src|tests|bench)/' "platform/ includes from above the platform"
check platform '\.\./' "platform/ includes by relative path"
check src/vmp_msg 'src/|\.\./' "src/vmp_msg includes a module" '[<"]src/vmp_msg/'
check platform/sys 'platform/(bp|cfg|drv)/' "platform/sys includes a higher platform part" '[<"]platform/bp/bp_types\.h'
check src '(\.\./)*src/main/|(\.\./)+main/' "src/ includes the start table from below it" '^src/main/'

# A room's *_internal.h is its own: another room reads what its public
# headers give. tests/ and bench/ are not rooms and may include it.
room_of() {
  case $1 in
    src/oag/lib/*) echo src/oag/lib ;;
    src/* | platform/*) echo "$1" | cut -d/ -f1-2 ;;
  esac
}
internal=$(grep -rnE --include='*.h' --include='*.hpp' --include='*.c' --include='*.cpp' \
  '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^">]*_internal\.h[">]' src platform 2>/dev/null || true)
hits=
while IFS= read -r line; do
  [ -n "$line" ] || continue
  file=${line%%:*}
  target=$(sed -E 's/^[^#]*#[[:space:]]*include[[:space:]]*[<"]([^">]*)[">].*/\1/' <<<"$line")
  # A bare or relative name is read from the includer's own folder.
  case $target in
    src/* | platform/*) ;;
    *) target=$(realpath -m --relative-to=. "$(dirname "$file")/$target") ;;
  esac
  if [ "$(room_of "$file")" != "$(room_of "$target")" ]; then
    hits+="$line"$'\n'
  fi
done <<<"$internal"
if [ -n "$hits" ]; then
  printf '%s\n%s' "a room includes another room's internal header:" "$hits"
  status=1
fi
exit $status
