# Functions shared by pulse-test-server.sh, pipewire-test-server.sh and
# test-env.sh; sourced, not run. The sourcing script defines die().
# shellcheck shell=bash

# Seconds one pactl call may take. A server that accepts the connection but
# does not answer within them is broken: the start fails instead of waiting.
pactl_seconds=5

# pactl, bounded in time, its output in the file $pa_out (none by default),
# its errors dropped. It runs in the background and is waited for, so that a
# signal's trap runs at once instead of after the call; the redirections are
# its own, so that the trap's messages reach the script's standard error.
pa() {
  timeout -k 2 "$pactl_seconds" pactl "$@" </dev/null >"${pa_out:-/dev/null}" 2>/dev/null &
  wait $!
}

# True while the process runs. A process that has ended stays a zombie until
# its parent reaps it, the system's first process for a daemon, which may take
# seconds. Builtins only: it is polled.
alive() {
  local stat
  [[ -n "$1" ]] && read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }
  [[ "${stat%% *}" != Z ]]
}

# Ends the given processes, the last one first: each gets SIGCONT (a stopped
# process cannot act on SIGTERM) and SIGTERM, and is waited for; what still
# runs 3 s after the first SIGTERM gets SIGKILL.
end_pids() {
  local pid deadline=$((SECONDS + 3)) i
  for ((i = $#; i >= 1; i--)); do
    pid=${!i}
    [[ "$pid" =~ ^[0-9]+$ ]] || continue
    kill -CONT "$pid" 2>/dev/null || continue
    kill -TERM "$pid" 2>/dev/null || continue
    while alive "$pid" && ((SECONDS < deadline)); do sleep 0.05; done
    alive "$pid" && kill -KILL "$pid" 2>/dev/null
  done
  return 0
}

# At least this much must be free where the runtime files go: the servers'
# logs, sockets and pid files. Without it they fail half-way, with messages
# (or empty logs) that hide the reason.
room_kb=1024

# Fails with "no space left in MOUNT" when the file system that holds $1 has
# less than room_kb free.
need_room() {
  local avail mount
  read -r avail mount < <(df -Pk "$1" 2>/dev/null | awk 'NR == 2 {print $4, $6}') || true
  [[ "$avail" =~ ^[0-9]+$ ]] || return 0
  ((avail >= room_kb)) || die "no space left in $mount ($avail kB free, $room_kb kB needed)"
}

# Appends the line $2 to the file $1; a write that fails ends with its reason.
note() {
  local err
  err=$({ printf '%s\n' "$2" >>"$1"; } 2>&1) && return 0
  die "cannot write $1: ${err##*: }"
}
