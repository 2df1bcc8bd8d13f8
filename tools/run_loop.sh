#!/usr/bin/env bash
# Runs the recorder on a root in the foreground, again after each restart
# and after each crash, as the box's supervisor does:
#   run_loop.sh ROOT COMMAND [ARG]...
# COMMAND is the recorder as tools/run.sh starts it (after it built and
# prepared the root).
set -euo pipefail
if [ $# -lt 2 ]; then
    case "${1:-}" in -h | --help) status=0 ;; *) status=2 ;; esac
    cat <<'EOF'
usage: bash tools/run_loop.sh ROOT COMMAND [ARG]...
Runs COMMAND (the recorder, as tools/run.sh starts it) in the foreground and again after each restart or
crash, as the box's supervisor does; a failed start, a shutdown (onoff.sh) or Ctrl-C ends it.
EOF
    exit "$status"
fi
ROOT=$1
shift
# The root's reboot.sh ends the recorder through the pid file and leaves a
# restart mark: then it is started again, as a box comes back up. A
# recorder that dies on a signal (a crash: SIGSEGV, SIGABRT, SIGKILL ...)
# is started again too, after a second, and the line says which signal.
# onoff.sh (shutdown) and Ctrl-C end it for good, and so does a start that
# fails (a busy port, a broken root: the recorder said why; starting it
# again would only fail again). Either way the recorder closes its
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
    status=0
    wait "$pid" || status=$?
    pid=
    rm -f "$PIDFILE"
    if [ -e "$MARK" ]; then
        echo "nvrcore: restarting"
    elif [ "$status" -gt 128 ]; then
        sig=$((status - 128))
        echo "nvrcore: the recorder crashed (signal $sig, SIG$(kill -l "$sig" 2>/dev/null || echo '?')); restarting"
        sleep 1
    elif [ "$status" -ne 0 ]; then
        echo "nvrcore: the recorder exited with status $status; not restarted" >&2
        exit "$status"
    else
        break
    fi
done
