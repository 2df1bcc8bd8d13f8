#!/bin/sh
# nvrcore stand-in system tool.
#
# systemreport.sh for a development root: logs its call like every stand-in
# (<root>/var/log/tools.log), then packs <root>/var/log into the archive the
# recorder collects, <root>/tmp/systemreport.tgz (mode 0600).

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

umask 077
tar -czf "$root/tmp/systemreport.tgz.part" -C "$root/var" log || exit 1
mv -f "$root/tmp/systemreport.tgz.part" "$root/tmp/systemreport.tgz"
