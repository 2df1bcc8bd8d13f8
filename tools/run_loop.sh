#!/usr/bin/env bash
# Runs the recorder on a root in the foreground, again after each restart:
#   run_loop.sh ROOT COMMAND [ARG]...
# COMMAND is the recorder as tools/run.sh starts it (after it built and
# prepared the root).
set -euo pipefail
ROOT=$1
shift
# The root's reboot.sh ends the recorder through the pid file and leaves a
# restart mark: then it is started again, as a box comes back up. onoff.sh
# (shutdown) and Ctrl-C end it for good. Either way the recorder closes its
# recordings before it exits (a few seconds at most): wait for it.
PIDFILE=$ROOT/var/run/nvrcore.pid
MARK=$ROOT/var/run/nvrcore.restart
pid=
trap 'if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi; rm -f "$PIDFILE"; exit 130' INT TERM
while :; do
    rm -f "$MARK"
    "$@" &
    pid=$!
    echo "$pid" >"$PIDFILE.tmp" && mv -f "$PIDFILE.tmp" "$PIDFILE"
    wait "$pid" || true
    rm -f "$PIDFILE"
    [ -e "$MARK" ] || break
    echo "nvrcore: restarting"
done
