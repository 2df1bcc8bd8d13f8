#!/bin/sh
# nvrcore stand-in system tool.
#
# reboot.sh and onoff.sh for a development root (tools/mkroot.sh installs
# this script under both names): logs its call like every stand-in
# (<root>/var/log/tools.log), then ends the recorder through its pid file
# (<root>/var/run/nvrcore.pid, written by tools/run.sh). As reboot.sh it
# leaves a mark (<root>/var/run/nvrcore.restart) so tools/run.sh starts the
# recorder again; onoff.sh only ends it.

name=${0##*/}
dir=${0%/*}
case $dir in
*/usr/sbin | */usr/bin) root=${dir%/usr/*} ;;
*/sbin | */bin) root=${dir%/*} ;;
*) root=${NVR_ROOT:-} ;;
esac

line=$name
for arg in "$@"; do
    line="$line $arg"
done
printf '%s\n' "$line" >>"$root/var/log/tools.log" 2>/dev/null

pid=
if [ -f "$root/var/run/nvrcore.pid" ]; then
    read -r pid <"$root/var/run/nvrcore.pid" || true
fi
case $pid in
'' | *[!0-9]*) exit 0 ;;
esac
if [ "$name" = reboot.sh ]; then
    : >"$root/var/run/nvrcore.restart"
fi
kill -TERM "$pid" 2>/dev/null
exit 0
