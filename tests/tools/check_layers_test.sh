#!/usr/bin/env bash
# The layer check: the tree as it is passes, and each way an include can
# point up is caught in a small tree of its own.
set -euo pipefail
CHECK=$1
TREE=$2
fail=0

bash "$CHECK" "$TREE" || { echo "FAIL: the tree has an include pointing up"; fail=1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# file | line | caught (1) or allowed (0)
cases=(
  'platform/bp/a.cpp|#include "src/frame/core_res.h"|1'
  'platform/cfg/a.h|  #  include <src/oag/oag_pub.h>|1'
  'platform/drv/a.cpp|#include "../../src/vod/vod.h"|1'
  'platform/drv/a.cpp|#include "tests/support/test_root.h"|1'
  'platform/drv/a.cpp|#include "platform/bp/bp_log.h"|0'
  'platform/drv/a.cpp|// #include "src/frame/core_res.h" once lived here|0'
  'src/vmp_msg/a.cpp|#include "src/frame/adpt.h"|1'
  'src/vmp_msg/a.cpp|#include "src/vmp_msg/vmp_msg_all.h"|0'
  'platform/sys/a.cpp|#include "platform/cfg/cfg.h"|1'
  'platform/sys/a.cpp|#include "platform/bp/bp_log.h"|1'
  'platform/sys/a.cpp|#include "platform/bp/bp_types.h"|0'
  'src/frame/a.cpp|#include "src/net/net_cfg.h"|0'
  'src/frame/a.cpp|#include "src/main/core_main.h"|1'
  'src/rm/a.cpp|#include "../main/core_main.h"|1'
  'src/main/a.cpp|#include "src/rm/rm_cfg.h"|0'
  'src/alarm/a.cpp|#include "src/rm/rm_internal.h"|1'
  'src/cloud/a.cpp|#  include <src/net/net_internal.h>|1'
  'src/sip/a.cpp|#include "../ons/ons_ptz_internal.h"|1'
  'src/oag/lib/onvif_event/a.cpp|#include "src/oag/onvif/oag_onvif_internal.h"|1'
  'src/oag/a.cpp|#include "src/oag/lib/discovery/dis_internal.h"|1'
  'platform/bp/a.cpp|#include "platform/drv/drv_stor_internal.h"|1'
  'src/rm/a.cpp|#include "src/rm/rm_internal.h"|0'
  'src/oag/a.cpp|#include "src/oag/onvif/oag_onvif_internal.h"|0'
  'src/sip/a.cpp|#include "sadpt_internal.h"|0'
  'src/rm/a.cpp|#include "src/rm/rm_cfg.h"|0'
)
for c in "${cases[@]}"; do
  IFS='|' read -r file line caught <<<"$c"
  rm -rf "$tmp/t" && mkdir -p "$tmp/t/$(dirname "$file")"
  printf '%s\n' "$line" >"$tmp/t/$file"
  if out=$(bash "$CHECK" "$tmp/t"); then got=0; else got=1; fi
  if [ "$got" != "$caught" ]; then
    echo "FAIL: $file: '$line' caught=$got, want $caught"
    fail=1
  elif [ "$got" = 1 ] && ! grep -qF "$file" <<<"$out"; then
    echo "FAIL: $file: the fault does not name the file"
    fail=1
  fi
done
[ "$fail" = 0 ] && echo "layer check: all cases as expected"
exit $fail
