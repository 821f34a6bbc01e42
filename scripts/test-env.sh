#!/usr/bin/env bash
# Runs a command inside a private desktop session for tests: an Xvfb display,
# a D-Bus session bus and a sound server with virtual devices, PulseAudio or,
# with QV_SOUND_SERVER=pipewire, PipeWire (pipewire-pulse serving PulseAudio
# clients). Nothing is shared with the host's own session; everything stops
# when the command ends.
#   [QV_SOUND_SERVER=pulseaudio|pipewire] scripts/test-env.sh COMMAND [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
case "${QV_SOUND_SERVER:=pulseaudio}" in
pulseaudio) sound="$here/pulse-test-server.sh" ;;
pipewire) sound="$here/pipewire-test-server.sh" ;;
*) echo "test-env: QV_SOUND_SERVER is pulseaudio or pipewire, not $QV_SOUND_SERVER" >&2; exit 2 ;;
esac
export QV_SOUND_SERVER
work=$(mktemp -d /tmp/qv-test-env.XXXXXX)
xvfb_pid=""

cleanup() {
  local rc=$?
  [[ -n "${QV_PULSE_STARTED:-}" ]] && "$sound" stop >/dev/null 2>&1 || true
  [[ -n "${DBUS_SESSION_BUS_PID:-}" ]] && kill "$DBUS_SESSION_BUS_PID" 2>/dev/null || true
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
  exit $rc
}
trap cleanup EXIT INT TERM

# X display: let Xvfb choose a free number.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/display")"

eval "$(dbus-launch --sh-syntax)"
export DBUS_SESSION_BUS_ADDRESS DBUS_SESSION_BUS_PID

# No test may reach the host's own sound server: a server that does not start
# ends the run with its reason, and the command runs only with ours set.
unset PULSE_SERVER
sound_env=$("$sound" start) || { echo "test-env: the $QV_SOUND_SERVER test server did not start" >&2; exit 1; }
eval "$sound_env"
export QV_PULSE_STARTED=1
if [[ -z "${PULSE_SERVER:-}" ]]; then
  echo "test-env: the $QV_SOUND_SERVER test server named no PULSE_SERVER" >&2
  exit 1
fi

"$@"
