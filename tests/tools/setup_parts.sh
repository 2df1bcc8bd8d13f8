#!/usr/bin/env bash
# The two parts of tools/setup.sh, checked against the package manager's
# own view (apt-cache, apt-get -s): nothing is installed, upgraded or
# removed by this test.
#   1. What the run part pulls in, with every dependency, holds no test peer
#      (only base packages and libraries the two parts share).
#   2. Neither part brings a time daemon (it would replace the host's).
#   3. Installing both parts removes no package of the host.
# Exit 77 (skipped) when apt has no package lists to answer from.
set -euo pipefail
SETUP=$1

if ! apt-cache policy build-essential 2>/dev/null | grep -c "Candidate: [0-9]" >/dev/null; then
  echo "setup_parts: no apt package lists, skipped"
  exit 77
fi

mapfile -t RUN < <(bash "$SETUP" list-run)
mapfile -t TEST < <(bash "$SETUP" list-test)
fail=0

closure() {
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "$@" 2>/dev/null | grep -v '^[ <]' | sort -u
}

run_closure=$(closure "${RUN[@]}")
shared=()
for p in "${TEST[@]}"; do
  grep -qxF "$p" <<<"$run_closure" || continue
  case "$p" in lib*) continue ;; esac
  shared+=("$p")
done
if [ ${#shared[@]} -gt 0 ]; then
  # A base package (required or important) both parts have is no test peer.
  peers=$(apt-cache show --no-all-versions "${shared[@]}" 2>/dev/null |
    awk '/^Package: /{p=$2} /^Priority: /{if ($2 != "required" && $2 != "important") print p}')
  if [ -n "$peers" ]; then
    echo "setup_parts: the run part pulls in test packages:" $peers >&2
    fail=1
  fi
fi

all_closure=$(closure "${RUN[@]}" "${TEST[@]}")
for d in chrony ntp ntpsec openntpd; do
  if grep -qxF "$d" <<<"$all_closure"; then
    echo "setup_parts: $d (a time daemon) is pulled in" >&2
    fail=1
  fi
done

if ! sim=$(apt-get -s install --no-install-recommends --no-upgrade "${RUN[@]}" "${TEST[@]}" 2>&1); then
  echo "setup_parts: apt cannot install both parts on this host: $sim" >&2
  fail=1
elif grep '^Remv ' <<<"$sim" >&2; then
  echo "setup_parts: installing both parts removes the packages above" >&2
  fail=1
fi

[ "$fail" -eq 0 ] && echo "setup_parts: run part ${#RUN[@]} packages, test part ${#TEST[@]}, no test peer in the run part"
exit "$fail"
