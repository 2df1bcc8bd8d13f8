#!/usr/bin/env bash
# Runs the recorder on a root in the foreground, again after each restart
# and after each crash, as the box's supervisor does:
#   run_loop.sh ROOT COMMAND [ARG]...
# COMMAND is the recorder as tools/run.sh starts it (after it built and
# prepared the root).
#   run_loop.sh --check ROOT
# only tests whether a recorder runs on ROOT (tools/run.sh, before it
# prepares anything).
set -euo pipefail
if [ $# -lt 2 ]; then
    case "${1:-}" in -h | --help) status=0 ;; *) status=2 ;; esac
    cat <<'EOF'
usage: bash tools/run_loop.sh ROOT COMMAND [ARG]...
       bash tools/run_loop.sh --check ROOT
Runs COMMAND (the recorder, as tools/run.sh starts it) in the foreground and again after each restart or
crash, as the box's supervisor does; a failed start, a shutdown (onoff.sh) or Ctrl-C ends it.
A root a recorder already runs on is refused (exit 1) before anything starts; --check only tests that.
EOF
    exit "$status"
fi
check_only=
if [ "$1" = --check ]; then
    check_only=1
    shift
fi
ROOT=$1
shift

# One recorder per root: the running one holds an exclusive lock on this
# file (and wrote its pid into it). A second start would prepare the root
# under it and take over its pid file, so it stops here, having changed
# nothing. The lock is only looked at here, never taken, not even for an
# instant: a recorder starting while a test held it would find it taken
# (the recorder takes it itself, and tries again a little before it
# refuses). Held means: the kernel lists a lock on the file (/proc/locks)
# and the pid the file names lives.
LOCK=$ROOT/var/run/nvrcore.lock
lock_held() {
    local ino
    ino=$(stat -L -c %i "$LOCK" 2>/dev/null) || return 1
    [ -r /proc/locks ] || return 0
    awk -v ino="$ino" '
        $2 == "FLOCK" && $4 == "WRITE" { n = split($6, a, ":"); if (a[n] == ino) found = 1 }
        END { exit found ? 0 : 1 }' /proc/locks
}
refuse_if_running() {
    [ -e "$LOCK" ] || return 0
    local holder=
    read -r holder <"$LOCK" 2>/dev/null || true
    case $holder in '' | *[!0-9]*) return 0 ;; esac
    kill -0 "$holder" 2>/dev/null || [ -d "/proc/$holder" ] || return 0
    lock_held || return 0
    echo "nvrcore: nvrcore (pid $holder) already runs on this root ($ROOT); this start changed nothing" >&2
    exit 1
}
if [ -n "$check_only" ]; then
    refuse_if_running
    exit 0
fi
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
# The pid file is removed only while it names this loop's own recorder:
# one written meanwhile by another start is not ours to remove.
drop_pidfile() {
    local have=
    [ ! -f "$PIDFILE" ] || read -r have <"$PIDFILE" || true
    [ "$have" != "$1" ] || rm -f "$PIDFILE"
}
pid=
last=
trap 'if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi; [ -z "$last" ] || drop_pidfile "$last"; exit 130' INT TERM
while :; do
    # Another recorder may have come up on the root while this one was down.
    refuse_if_running
    rm -f "$MARK"
    "$@" &
    pid=$!
    last=$pid
    echo "$pid" >"$PIDFILE.tmp.$$" && mv -f "$PIDFILE.tmp.$$" "$PIDFILE"
    status=0
    wait "$pid" || status=$?
    pid=
    drop_pidfile "$last"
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
