#!/usr/bin/env bash
# mkroot.sh ROOT
#
# Prepares a root directory in which nvrcore runs on a development PC or in
# tests: the board profile, the directories the recorder writes to, and
# stand-ins for the system tools it drives, which only log their calls to
# ROOT/var/log/tools.log (see tools/stand-ins/tool-standin).
#
# Idempotent. Never touches an existing board.conf or factory.conf, nor a
# tool in the tree that is not one of our stand-ins (operators edit and
# replace them).
set -euo pipefail

if [ "${1:-}" = -h ] || [ "${1:-}" = --help ]; then
    cat <<'EOF'
usage: bash tools/mkroot.sh ROOT
Makes or completes a root nvrcore runs on (nvrcore --root ROOT); idempotent.
  ROOT/etc/nvrcore/board.conf    the board profile (written once, never overwritten)
  ROOT/etc/nvrcore/factory.conf  the factory settings (a copy of tools/factory.conf.example, written once)
  ROOT/program/sysres            PTZ templates, the camera alarm topic table, e-mail texts, the
                                 POSIX time-zone table of the ONVIF camera client
  ROOT/sbin, usr/sbin, usr/bin   stand-in system tools that only log their calls to ROOT/var/log/tools.log
  ROOT/bin                       links to a few host programs (sh, cat, date, sed, tar, ...)
EOF
    exit 0
fi
if [ $# -ne 1 ] || [ -z "$1" ]; then
    echo "usage: $0 ROOT (--help says more)" >&2
    exit 2
fi

HERE=$(cd "$(dirname "$0")" && pwd)
STANDIN=$HERE/stand-ins/tool-standin
STANDIN_MARK="# nvrcore stand-in system tool."

mkdir -p "$1"
ROOT=$(cd "$1" && pwd)
if [ "$ROOT" = "/" ]; then
    echo "mkroot: refusing to work on the host's own root" >&2
    exit 2
fi

# Few processes: a box is made by every test of a binary, often on a busy
# machine, and each program started costs there. New files are put
# together in a staging directory of the root and moved into place, so a
# file is either whole or absent.
STAGE=$ROOT/.mkroot.$$
trap 'rm -rf "$STAGE"' EXIT
DIRS=()
for d in etc/nvrcore var/log var/tmp var/run var/lib/misc var/runtime tmp mnt program/sysres \
    program/sysres/ptztemplate program/sysres/xml program/sysres/email program/sysres/othersysres usr/sbin usr/bin sbin bin; do
    DIRS+=("$ROOT/$d")
done
mkdir -p "${DIRS[@]}" "$STAGE/sbin" "$STAGE/usr/sbin" "$STAGE/usr/bin"
chmod 1777 "$ROOT/tmp"

# Copies each source not yet in DIR (its name kept) into DIR: copy_missing
# DIR SOURCE...; a file already there is an operator's and stays.
copy_missing() {
    local dir=$1 f
    shift
    local todo=()
    for f in "$@"; do
        [ -e "$dir/${f##*/}" ] || todo+=("$f")
    done
    [ ${#todo[@]} -gt 0 ] || return 0
    rm -rf "$STAGE/copy"
    mkdir "$STAGE/copy"
    cp -t "$STAGE/copy" "${todo[@]}"
    mv -f -t "$dir" "$STAGE"/copy/*
}

# The default box: an IP-only recorder with 16 channels, one NIC, one 4 GiB
# disk, pictures on.
# Every key is described in platform/sys/sys_board.h.
BOARD=$ROOT/etc/nvrcore/board.conf
if [ ! -e "$BOARD" ]; then
    cat >"$BOARD.tmp.$$" <<'CONF'
# Board profile: what this box has. Edit freely; mkroot.sh never overwrites
# this file. Keys and defaults: platform/sys/sys_board.h.

analog_channels=0
digital_channels=16
third_digital_channels=0
alarm_in=4
alarm_out=2
serial_ports=1
slots=1
disks=1
# The disk in slot 0: a directory under var/lib/nvrsim/disk that holds up to
# this many MB of recordings (0 leaves the slot empty).
disk0.size_mb=4096

# Removable devices (USB sticks) plugged in at start, a directory each under
# media/; plug and unplug at run time with
# "nvrmt --root ROOT run alarm board usb <name> <1|0>".
removable=usb0

# Pictures: captured from every channel.
support_snap=1
snap_channels=16

# Network interfaces (index from 0) and bonds.
nics=1
bonds=0
nic0.mac=02:00:00:00:00:01
nic0.ip=192.168.1.100
nic0.mask=255.255.255.0
nic0.gw=192.168.1.1

# Built-in PoE switch: none.
switch_ports=0
switch_type=0
poe_ports=0

serial_number=NVR0000000000001
vendor=NVR
sw_version=V1.0.0
# Ability ids this box announces.
features=1,3,5,9,18

# Manufacturing values (driver key lookup).
mfg.REGION_CODE=IN
mfg.CUSTOMER_CODE=01

# Test switches of the simulated driver.
drv_init_fail=0
drv_ready_polls=0
CONF
    mv "$BOARD.tmp.$$" "$BOARD"
fi

FACTORY=$ROOT/etc/nvrcore/factory.conf
if [ -f "$HERE/factory.conf.example" ] && [ ! -e "$FACTORY" ]; then
    cp "$HERE/factory.conf.example" "$FACTORY.tmp.$$"
    mv "$FACTORY.tmp.$$" "$FACTORY"
fi

# The shipped PTZ protocol templates; a template already in the root is an
# operator's and stays.
copy_missing "$ROOT/program/sysres/ptztemplate" "$HERE"/ptztemplate/*.ini

# The camera alarm topic table and the log-entry texts the guard agent reports; an operator's copy stays.
copy_missing "$ROOT/program/sysres/xml" "$HERE/onvifalarmcfg.xml" "$HERE/dev_zh.xml"
# The e-mail language files (one per language index); a file already in
# the root is an operator's translation and stays.
copy_missing "$ROOT/program/sysres/email" "$HERE"/email/email_*.xml
# The zone names the ONVIF camera client puts into the TZ text it sends a
# camera: row i is UTC offset i - 12 h (standard and daylight abbreviation
# of a zone at that offset, from the tz database); an operator's copy stays.
copy_missing "$ROOT/program/sysres/othersysres" "$HERE/posix_timezone_table.txt"

# Reads the text file $2 whole into the variable named $1 (in the shell:
# no program started).
slurp() { IFS= read -r -d '' "$1" <"$2" || true; }

# Stages the stand-in (or the given one, $3) for ROOT/DIR/NAME unless
# something else is there or it is there already as it is.
declare -A SOURCE_TEXT
STAGED=()
standin() {
    local target=$ROOT/$1/$2 source=${3:-$STANDIN} have want
    [ ! -L "$target" ] || return 0
    if [ -z "${SOURCE_TEXT[$source]+x}" ]; then
        slurp want "$source"
        SOURCE_TEXT[$source]=$want
    fi
    want=${SOURCE_TEXT[$source]}
    if [ -e "$target" ]; then
        slurp have "$target"
        [[ $'\n'$have$'\n' == *$'\n'"$STANDIN_MARK"$'\n'* ]] || return 0
        [ "$have" != "$want" ] || return 0
    fi
    printf '%s' "$want" >"$STAGE/$1/$2"
    STAGED+=("$1/$2")
}

for t in ifconfig route ip udhcpc udhcpc6 hwclock insmod rmmod; do
    standin sbin "$t"
done
for t in udhcpd pppd xl2tpd iptables telnetd crond ntpdate; do
    standin usr/sbin "$t"
done
for t in killall updatedaemon.sh; do
    standin usr/bin "$t"
done
# Stand-ins that do what a PC can: the update tool checks the file it is
# given, reboot.sh and onoff.sh end the recorder through its pid file,
# systemreport.sh packs the logs.
standin usr/bin update "$HERE/stand-ins/update"
standin usr/bin reboot.sh "$HERE/stand-ins/reboot.sh"
standin usr/bin onoff.sh "$HERE/stand-ins/reboot.sh"
standin usr/bin systemreport.sh "$HERE/stand-ins/systemreport.sh"
if [ ${#STAGED[@]} -gt 0 ]; then
    chmod 755 "${STAGED[@]/#/$STAGE/}"
    for d in sbin usr/sbin usr/bin; do
        moves=()
        for f in "${STAGED[@]}"; do
            [ "${f%/*}" != "$d" ] || moves+=("$STAGE/$f")
        done
        [ ${#moves[@]} -eq 0 ] || mv -f -t "$ROOT/$d" "${moves[@]}"
    done
fi

# Links to a few harmless host programs: the shell the stand-ins run in and
# the utilities shell commands of the recorder use. An entry that is not a
# link is left alone. Each link is named as the program it points to.
LINKS=()
hostlink() {
    local link=$ROOT/bin/${1##*/}
    if [ -e "$link" ] && [ ! -L "$link" ]; then
        return 0
    fi
    LINKS+=("$1")
}

hostlink /bin/sh
for u in cat echo date sleep true false mkdir sed mv tar gzip; do
    path=$(type -P "$u" || true)
    if [ -n "$path" ] && [ "${path##*/}" = "$u" ]; then
        hostlink "$path"
    fi
done
[ ${#LINKS[@]} -eq 0 ] || ln -sfn -t "$ROOT/bin" "${LINKS[@]}"

: >>"$ROOT/var/log/tools.log"
