#!/bin/sh
# Runs a command with a small tmpfs over one directory, for a disk that
# really fills: meant to run as the program of `unshare --mount
# --propagation private`, so the mount lives and dies with the command's
# own mount namespace and the host never sees it.
#
#   stor_tmpfs_run.sh DIR SIZE_KB COMMAND [ARG]...
#
# Exits with mount's code when the tmpfs cannot be mounted; otherwise the
# command replaces the shell (same process id).
set -eu
dir=$1
size_kb=$2
shift 2
mkdir -p -- "$dir"
mount -t tmpfs -o "size=${size_kb}k,mode=0755" nvrtest -- "$dir"
exec "$@"
