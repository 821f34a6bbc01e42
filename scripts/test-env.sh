#!/usr/bin/env bash
# Runs a command inside a private desktop session for tests: an Xvfb display,
# a D-Bus session bus and a sound server with virtual devices, PulseAudio or,
# with QV_SOUND_SERVER=pipewire, PipeWire (pipewire-pulse serving PulseAudio
# clients). Nothing is shared with the host's own session; everything stops
# when the command ends, also what the command left running in the session.
#   [QV_SOUND_SERVER=pulseaudio|pipewire] scripts/test-env.sh COMMAND [ARGS...]
#
# SIGINT, SIGTERM or SIGHUP ends the run at once, also while the session
# starts: the command, which SIGTERM reaches through this script and a
# terminal's SIGINT or SIGHUP directly, has 2 s to end (then SIGTERM, SIGKILL),
# then the session's processes stop and its folder goes. The run ends
# only what it started itself (pids and folders it keeps in its own variables,
# never taken from the environment), so a run inside another run's session
# leaves the outer one alone.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
case "${QV_SOUND_SERVER:=pulseaudio}" in
pulseaudio) sound="$here/pulse-test-server.sh" ;;
pipewire) sound="$here/pipewire-test-server.sh" ;;
*) echo "test-env: QV_SOUND_SERVER is pulseaudio or pipewire, not $QV_SOUND_SERVER" >&2; exit 2 ;;
esac
export QV_SOUND_SERVER
# shellcheck source=scripts/test-server-common.sh
source "$here/test-server-common.sh"

# What this run started.
work="" xvfb_pid="" bus_pid="" sound_pid="" sound_dir="" cmd_pid=""

# What the command left running in the session, its children that outlive it
# (a WebDriver whose test run was killed, say): the processes whose
# environment names the session's sound folder, which only this run made, but
# the sound server's own. grep runs without that name in its own environment.
strays() {
  local servers=() f pid
  [[ -f "$sound_dir/pids" ]] && mapfile -t servers <"$sound_dir/pids"
  for f in $(env -u XDG_RUNTIME_DIR grep -lzxF "XDG_RUNTIME_DIR=$sound_dir" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${f#/proc/}
    pid=${pid%/environ}
    [[ " ${servers[*]} " == *" $pid "* ]] || echo "$pid"
  done
}

# Waits up to $2 seconds for the process $1 to end.
await_end() {
  local until=$((${EPOCHREALTIME//[!0-9]/} + $2 * 1000000))
  while alive "$1" && ((${EPOCHREALTIME//[!0-9]/} < until)); do sleep 0.05; done
}

# Stops the processes of the session and removes its folder; each step once.
cleanup() {
  set +e
  trap '' INT TERM HUP # a second Ctrl+C does not cut the cleanup short
  if [[ -n "$sound_pid" ]]; then
    # A start still under way ends what it began; what it had recorded is
    # stopped below in any case.
    end_pids "$sound_pid"
    sound_pid=""
  fi
  if [[ -n "$sound_dir" ]]; then
    local stray=()
    mapfile -t stray < <(strays)
    end_pids "${stray[@]}"
    [[ -f "$sound_dir/pids" ]] && "$sound" stop "$sound_dir" >/dev/null 2>&1
    sound_dir=""
  fi
  end_pids "$xvfb_pid" "$bus_pid"
  xvfb_pid="" bus_pid=""
  [[ -n "$work" ]] && rm -rf "$work"
  work=""
}

die() {
  echo "test-env: $*" >&2
  exit 1
}

on_exit() {
  local rc=$?
  cleanup
  exit "$rc"
}

on_signal() {
  set +e
  trap '' INT TERM HUP
  echo "test-env: stopped by SIG$1" >&2
  if [[ -n "$cmd_pid" ]]; then
    # SIGTERM comes to this script alone (a CI runner's cancel) and goes on to
    # the command. SIGINT and SIGHUP come from the terminal to its whole
    # foreground process group, the command included; sent again, a second
    # one would cut short the command's own clean-up, so the command gets
    # SIGTERM only when it has not ended 2 s later. What still runs after
    # that is killed.
    if [[ "$1" == TERM ]]; then
      kill -TERM "$cmd_pid" 2>/dev/null
      await_end "$cmd_pid" 2
    else
      await_end "$cmd_pid" 2
      alive "$cmd_pid" && kill -TERM "$cmd_pid" 2>/dev/null && await_end "$cmd_pid" 1
    fi
    alive "$cmd_pid" && kill -KILL "$cmd_pid" 2>/dev/null
    cmd_pid=""
  fi
  cleanup
  trap - EXIT "$1"
  kill -s "$1" $$
}
trap on_exit EXIT
trap 'on_signal INT' INT
trap 'on_signal TERM' TERM
trap 'on_signal HUP' HUP

# Waits until $1 names a socket or a non-empty file, while the process $2 (the
# program $4) runs, for up to 20 s; else fails, showing the end of its log $3.
await() {
  local deadline=$((SECONDS + 20))
  until [[ -S "$1" || -s "$1" ]]; do
    if ! alive "$2" || ((SECONDS >= deadline)); then
      echo "test-env: $4 did not start; the end of its log:" >&2
      tail -n 5 "$3" >&2 || true
      exit 1
    fi
    sleep 0.05
  done
}

need_room /tmp
work=$(mktemp -d /tmp/qv-test-env.XXXXXX) || die "cannot make a folder in /tmp"

# X display: let Xvfb choose a free number.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp </dev/null >"$work/xvfb.log" 2>&1 3>"$work/display" &
xvfb_pid=$!
await "$work/display" "$xvfb_pid" "$work/xvfb.log" Xvfb
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY

# The session bus, started here rather than by dbus-launch so that its pid is
# known from the moment it runs.
dbus-daemon --session --nofork --address="unix:path=$work/bus" </dev/null >"$work/dbus.log" 2>&1 &
bus_pid=$!
await "$work/bus" "$bus_pid" "$work/dbus.log" dbus-daemon
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
unset DBUS_SESSION_BUS_PID DBUS_SESSION_BUS_WINDOWID

# No test may reach the host's own sound server: a server that does not start
# ends the run with its reason, and the command runs only with ours set. The
# server's runtime folder lies in the run's folder, so that the run knows it
# before the server starts; the start runs in the background so that a signal
# ends it at once.
unset PULSE_SERVER
sound_dir="$work/sound"
mkdir -m 700 "$sound_dir"
"$sound" start "$sound_dir" >"$work/sound.env" &
sound_pid=$!
wait "$sound_pid" || {
  sound_pid=""
  die "the $QV_SOUND_SERVER test server did not start"
}
sound_pid=""
# shellcheck source=/dev/null
source "$work/sound.env"
if [[ -z "${PULSE_SERVER:-}" ]]; then
  die "the $QV_SOUND_SERVER test server named no PULSE_SERVER"
fi
export XDG_RUNTIME_DIR PULSE_SERVER

# The command runs in the background, waited for, so that a signal's trap runs
# at once; it keeps the standard input and the default SIGINT and SIGQUIT that
# a background job would lose.
(
  trap - INT QUIT
  exec "$@"
) <&0 &
cmd_pid=$!
rc=0
wait "$cmd_pid" || rc=$?
cmd_pid=""
exit "$rc"
