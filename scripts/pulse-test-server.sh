#!/usr/bin/env bash
# A private PulseAudio server for the audio tests: its own runtime directory (so
# nothing is shared with a desktop session), two null sinks, "speakers" (the
# default sink, read back by the loopback capture through speakers.monitor) and
# "micsink" (whose monitor is the default source, the "microphone").
#
#   eval "$(scripts/pulse-test-server.sh start)"   # starts it, exports its env
#   ctest --test-dir native/build                  # tests labelled "pulse" use it
#   scripts/pulse-test-server.sh stop "$XDG_RUNTIME_DIR"   # stops it by its pid
#   scripts/pulse-test-server.sh start DIR         # starts one in DIR, e.g. to bring a
#                                                  # stopped server back on its socket
#
# `start` prints `export XDG_RUNTIME_DIR=...; export PULSE_SERVER=...` lines and
# nothing else on standard output; it writes the server's pid to DIR/pids (the
# server writes it to DIR/pulse/pid as well). `stop DIR` kills only the process
# whose pid lies in DIR/pids, then removes DIR if `start` made it.
#
# A start that fails, or that SIGINT, SIGTERM or SIGHUP interrupts, ends with
# its reason and stops what it had started; every pactl call is bounded in time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
me=pulse-test-server
# shellcheck source=scripts/test-server-common.sh
source "$here/test-server-common.sh"

# What the start in progress began: its runtime directory, whether it made
# that directory, and the server's pid. Only these are ended when it fails.
starting="" made_dir="" server_pid=""

# Ends what the start in progress began.
abandon() {
  [[ -n "$starting" ]] || return 0
  local job
  for job in $(jobs -p); do kill -TERM "$job" 2>/dev/null || true; done
  end_pids "$server_pid"
  if [[ -n "$made_dir" ]]; then rm -rf "$starting"; else rm -f "$starting/pids"; fi
  starting=""
}

die() {
  echo "$me: $*" >&2
  abandon
  exit 1
}

on_signal() {
  trap '' INT TERM HUP
  [[ -n "$starting" ]] && echo "$me: stopped by SIG$1 while starting" >&2
  abandon
  trap - "$1"
  kill -s "$1" $$
}
trap 'on_signal INT' INT
trap 'on_signal TERM' TERM
trap 'on_signal HUP' HUP

start() {
  command -v pulseaudio >/dev/null || die "pulseaudio is not installed"
  command -v pactl >/dev/null || die "pactl (pulseaudio-utils) is not installed"
  local dir="${1:-}"
  if [[ -n "$dir" ]]; then
    mkdir -p "$dir" || die "cannot make $dir"
    starting="$dir"
    need_room "$dir"
    # What is left of a server started here before ends first.
    local old=() pid=""
    [[ -f "$dir/pids" ]] && mapfile -t old <"$dir/pids"
    end_pids "${old[@]}"
    rm -f "$dir/pids"
    # The socket of a server that no longer runs would pass for the new one's,
    # and its pid file, while the ended server waits to be reaped, makes the
    # new one refuse to start ("Daemon already running").
    [[ -f "$dir/pulse/pid" ]] && { read -r pid <"$dir/pulse/pid" || true; }
    alive "$pid" || rm -f "$dir/pulse/native" "$dir/pulse/pid"
  else
    need_room /tmp
    made_dir=1
    starting=$(mktemp -d /tmp/qv-pulse-XXXXXX) || die "cannot make a folder in /tmp"
    dir="$starting"
    note "$dir/made-by-start" "$me"
  fi
  export XDG_RUNTIME_DIR="$dir"
  export HOME="$dir" # keeps the server's state and cookie out of the real home
  unset PULSE_SERVER
  # In the foreground of a background job, not as a daemon: its pid is known
  # from the moment it runs, so that an interrupted start can end it.
  pulseaudio --daemonize=no -n --log-target=stderr --exit-idle-time=-1 --disallow-exit \
    --load="module-native-protocol-unix" \
    --load="module-null-sink sink_name=speakers" \
    --load="module-null-sink sink_name=micsink" \
    --load="module-always-sink" </dev/null >"$dir/server.log" 2>&1 &
  server_pid=$!
  note "$dir/pids" "$server_pid"
  local deadline=$((SECONDS + 20))
  until [[ -S "$dir/pulse/native" ]]; do
    alive "$server_pid" || die "the server did not start (see $dir/server.log)"
    ((SECONDS < deadline)) || die "the server made no socket in 20 s (see $dir/server.log)"
    sleep 0.05
  done
  # Once the socket is there the server answers at once, or it is broken.
  local rc
  deadline=$((SECONDS + 2))
  while :; do
    rc=0
    pa info || rc=$?
    ((rc == 0)) && break
    ((rc == 124 || rc == 137)) && die "the server does not answer (pactl gave no answer in $pactl_seconds s)"
    ((SECONDS < deadline)) || die "the server does not answer (see $dir/server.log)"
    sleep 0.1
  done
  pa set-default-sink speakers || die "the default sink cannot be set"
  pa set-default-source micsink.monitor || die "the default source cannot be set"
  starting=""
  printf 'export XDG_RUNTIME_DIR=%q\n' "$dir"
  printf 'export PULSE_SERVER=%q\n' "unix:$dir/pulse/native"
}

stop() {
  local dir="$1"
  [[ -n "$dir" ]] || die "stop needs the server's runtime directory"
  [[ -f "$dir/pids" ]] || die "no server pid file at $dir/pids"
  local pids
  mapfile -t pids <"$dir/pids"
  end_pids "${pids[@]}"
  rm -f "$dir/pids"
  [[ -f "$dir/made-by-start" ]] && rm -rf "$dir"
  return 0
}

case "${1:-}" in
start) start "${2:-}" ;;
stop) stop "${2:-}" ;;
*)
  echo "usage: $0 start [runtime-dir] | stop runtime-dir" >&2
  exit 2
  ;;
esac
