#!/usr/bin/env bash
# A private PipeWire stack for the audio tests, the sibling of
# pulse-test-server.sh with the same devices and the same output: pipewire,
# wireplumber and pipewire-pulse (which serves PulseAudio clients) on a D-Bus
# session bus of their own, all in a fresh runtime directory, with two null
# sinks, "speakers" (the default sink) and "micsink" (whose monitor is the
# default source).
#
#   eval "$(scripts/pipewire-test-server.sh start)"   # starts it, exports its env
#   scripts/pipewire-test-server.sh stop "$XDG_RUNTIME_DIR"   # stops it by its pids
#   scripts/pipewire-test-server.sh start DIR         # starts one in DIR, e.g. to bring a
#                                                     # killed stack back on its sockets
#
# `start` prints `export XDG_RUNTIME_DIR=...; export PULSE_SERVER=...` lines and
# nothing else on standard output; with `--bare` it loads no sinks and sets no
# defaults. It writes the pids of the bus, pipewire, wireplumber and
# pipewire-pulse, in that order, to DIR/pids. Started in a DIR that already
# holds a stack, it first ends what is left of that one (the stack's processes
# die together or not at all: without pipewire, pipewire-pulse lives on but
# serves nobody). `stop DIR` kills only the processes whose pids lie in
# DIR/pids, then removes DIR if `start` made it.
#
# A start that fails, or that SIGINT, SIGTERM or SIGHUP interrupts, ends with
# its reason and stops what it had started; every pactl call is bounded in time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
me=pipewire-test-server
# shellcheck source=scripts/test-server-common.sh
source "$here/test-server-common.sh"

# What the start in progress began: its runtime directory, whether it made
# that directory, and the pids of the processes it started, in start order.
# Only these are ended when it fails.
starting="" made_dir=""
started=()

# Ends what the start in progress began.
abandon() {
  [[ -n "$starting" ]] || return 0
  local job
  for job in $(jobs -p); do kill -TERM "$job" 2>/dev/null || true; done
  end_pids "${started[@]}"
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

# Starts a process of the stack in the background, its output in DIR/NAME.log,
# and records its pid.
launch() {
  local name="$1"
  shift
  "$@" </dev/null >"$starting/$name.log" 2>&1 &
  started+=("$!")
  note "$starting/pids" "$!"
}

# Waits up to 20 s for the socket $1 of the process started last.
await_socket() {
  local deadline=$((SECONDS + 20)) name="$2"
  until [[ -S "$1" ]]; do
    alive "${started[-1]}" || die "$name did not start (see $starting/$name.log)"
    ((SECONDS < deadline)) || die "$name made no socket in 20 s (see $starting/$name.log)"
    sleep 0.05
  done
}

# Runs pactl $@ with its output in DIR/answer; true when it succeeds and
# prints $want (when given).
ask() {
  local want="$1"
  shift
  pa_out="$starting/answer" pa "$@" || return 1
  [[ -z "$want" ]] || [[ "$(<"$starting/answer")" == "$want" ]]
}

start() {
  local bare="" dir="" arg
  for arg in "$@"; do
    case "$arg" in
    --bare) bare=--bare ;;
    *) dir="$arg" ;;
    esac
  done
  local p
  for p in pipewire wireplumber pipewire-pulse pactl dbus-daemon; do
    command -v "$p" >/dev/null || die "$p is not installed"
  done
  if [[ -n "$dir" ]]; then
    mkdir -p "$dir" || die "cannot make $dir"
    starting="$dir"
    need_room "$dir"
    local old=()
    [[ -f "$dir/pids" ]] && mapfile -t old <"$dir/pids"
    end_pids "${old[@]}"
    # Its sockets would pass for the new stack's.
    rm -f "$dir/pids" "$dir/bus" "$dir/pipewire-0" "$dir/pulse/native"
  else
    need_room /tmp
    made_dir=1
    starting=$(mktemp -d /tmp/qv-pipewire-XXXXXX) || die "cannot make a folder in /tmp"
    dir="$starting"
    note "$dir/made-by-start" "$me"
  fi
  export XDG_RUNTIME_DIR="$dir"
  export HOME="$dir" # keeps the stack's state out of the real home
  export XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state" XDG_DATA_HOME="$dir/data"
  unset PULSE_SERVER PIPEWIRE_REMOTE DISPLAY WAYLAND_DISPLAY
  # The stack's own bus: wireplumber looks for one, and must not reach the
  # host's. Each process runs in the foreground of a background job, none as a
  # daemon: its pid is known from the moment it runs, so that an interrupted
  # start can end it.
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
  launch dbus dbus-daemon --session --nofork --address="$DBUS_SESSION_BUS_ADDRESS"
  await_socket "$dir/bus" dbus-daemon
  launch pipewire pipewire
  await_socket "$dir/pipewire-0" pipewire
  launch wireplumber wireplumber
  launch pipewire-pulse pipewire-pulse
  export PULSE_SERVER="unix:$dir/pulse/native"
  await_socket "$dir/pulse/native" pipewire-pulse
  # Once the socket is there pipewire-pulse answers at once, or it is broken.
  local rc deadline=$((SECONDS + 2))
  while :; do
    rc=0
    pa info || rc=$?
    ((rc == 0)) && break
    ((rc == 124 || rc == 137)) && die "pipewire-pulse does not answer (pactl gave no answer in $pactl_seconds s)"
    ((SECONDS < deadline)) || die "pipewire-pulse does not answer (see $dir/pipewire-pulse.log)"
    sleep 0.1
  done
  if [[ "$bare" == --bare ]]; then
    # With no sink of its own the session manager makes its placeholder,
    # auto_null: wait for it so that the server looks the same from the start.
    deadline=$((SECONDS + 5))
    until ask "" list short sinks && grep -q auto_null "$dir/answer"; do
      ((SECONDS < deadline)) || break
      sleep 0.1
    done
  else
    ask "" load-module module-null-sink sink_name=speakers || die "the sink speakers cannot be made"
    ask "" load-module module-null-sink sink_name=micsink || die "the sink micsink cannot be made"
    # The session manager may still be choosing defaults of its own: set ours
    # once both sinks are known and check that they hold.
    deadline=$((SECONDS + 5))
    until ask "" set-default-sink speakers && ask "" set-default-source micsink.monitor &&
      ask speakers get-default-sink && ask micsink.monitor get-default-source; do
      ((SECONDS < deadline)) || break
      sleep 0.1
    done
    ask speakers get-default-sink || die "the default sink is not speakers"
    ask micsink.monitor get-default-source || die "the default source is not micsink.monitor"
  fi
  rm -f "$dir/answer"
  starting=""
  printf 'export XDG_RUNTIME_DIR=%q\n' "$dir"
  printf 'export PULSE_SERVER=%q\n' "unix:$dir/pulse/native"
}

stop() {
  local dir="$1"
  [[ -n "$dir" ]] || die "stop needs the stack's runtime directory"
  [[ -f "$dir/pids" ]] || die "no pid file at $dir/pids"
  local pids
  mapfile -t pids <"$dir/pids"
  end_pids "${pids[@]}"
  rm -f "$dir/pids"
  [[ -f "$dir/made-by-start" ]] && rm -rf "$dir"
  return 0
}

case "${1:-}" in
start)
  shift
  start "$@"
  ;;
stop) stop "${2:-}" ;;
*)
  echo "usage: $0 start [--bare] [runtime-dir] | stop runtime-dir" >&2
  exit 2
  ;;
esac
