#!/usr/bin/env bash
# Makes the test sound servers and test-env.sh fail, hang or be interrupted
# part-way, on PulseAudio and on PipeWire: a pactl that fails, one that cannot
# set the defaults, one that never answers; Ctrl+C (SIGINT to the process
# group) while the server starts and while the command runs; SIGTERM to
# test-env.sh alone, followed 5 s later by SIGKILL, as a CI runner cancels; a
# full /tmp; a run inside another run's session. Each run must end, print its
# reason, run no command when its session did not start, and leave nothing.
#
# Each case runs in a mount namespace of its own with a small private /tmp:
# what a run leaves behind is then exactly the processes still in that
# namespace once the case is over, and the files still in that /tmp.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
real_pactl=$(command -v pactl)

# ---- inside a case's namespace ----

# Records a failure of the case (whatever the caller's output is redirected to).
fail() { echo "FAIL $*" >>/tmp/stub/failures; }

# Waits up to 30 s for the file $1; false when it never comes.
await_file() {
  local deadline=$((SECONDS + 30))
  until [[ -s "$1" ]]; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

# True while the process runs (a zombie has ended). Builtins only: it serves
# to look for processes, and must start none of its own.
running() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  stat=${stat##*) }
  [[ "${stat%% *}" != Z ]]
}

# The processes of this namespace but this shell: what a run left running.
# Processes that ended may take a moment to be reaped; what still runs after
# 10 s is left over, and is killed.
check_nothing_runs() {
  local deadline=$((SECONDS + 10)) p left
  while :; do
    left=""
    for p in /proc/[0-9]*; do
      p=${p#/proc/}
      ((p != $$)) && [[ /proc/$p/ns/mnt -ef /proc/$$/ns/mnt ]] && running "$p" && left+="${left:+,}$p"
    done
    [[ -z "$left" ]] && return 0
    ((SECONDS < deadline)) || break
    sleep 0.1
  done
  fail "left running: $(ps -o pid=,args= -p "$left" | sed 's/^ *//' | tr '\n' ';')"
  for p in ${left//,/ }; do kill -KILL "$p" 2>/dev/null; done
}

# pactl stubs in /tmp/stub/KIND, each appending its runtime directory to
# /tmp/stub/KIND/called: `fails` fails every call, `defaults` the calls that
# set or get a default, `hangs` never answers.
make_stubs() {
  local kind
  for kind in fails defaults hangs; do
    mkdir -p "/tmp/stub/$kind"
    cat >"/tmp/stub/$kind/pactl" <<STUB
#!/usr/bin/env bash
echo "\$XDG_RUNTIME_DIR" >>/tmp/stub/$kind/called
case "$kind:\${1:-}" in
fails:*) exit 1 ;;
defaults:set-default-*|defaults:get-default-*) exit 1 ;;
hangs:*) sleep 1000; exit 1 ;;
esac
exec $real_pactl "\$@"
STUB
    chmod +x "/tmp/stub/$kind/pactl"
  done
}

# Runs "$@" in the background in a session (and process group) of its own,
# with SIGINT as a terminal's foreground job has it; its pid in $spawned.
spawn() {
  (
    trap - INT
    exec setsid "$@"
  ) >/tmp/stub/out 2>/tmp/stub/err &
  spawned=$!
}

# Waits up to 5 s for the spawned run to end, then kills it, as a CI runner
# does after its SIGTERM; the run's exit status in $rc.
end_within_5s() {
  local deadline=$((SECONDS + 5))
  while running "$spawned" && ((SECONDS < deadline)); do sleep 0.05; done
  running "$spawned" && kill -KILL "$spawned"
  rc=0
  wait "$spawned" || rc=$?
}

# Runs "$@", failing the case when it has not ended after 60 s.
bounded() {
  local rc=0
  timeout -k 5 60 "$@" || rc=$?
  ((rc != 124 && rc != 137)) || fail "$* did not end in 60 s"
  return "$rc"
}

# Fails unless the file $1 (a run's error output) holds the text $2.
says() {
  grep -qF -- "$2" "$1" || fail "said '$(tr '\n' ' ' <"$1")', not '$2'"
}

# Writes into /tmp until it is full.
fill_tmp() {
  dd if=/dev/zero of=/tmp/fill bs=64k 2>/dev/null
  sync
}

# A command for test-env.sh that records the signals it gets in
# /tmp/stub/got, and its start in /tmp/stub/ready. It leaves its child
# running when it ends, which test-env.sh must then end.
make_command() {
  cat >/tmp/stub/command <<'COMMAND'
#!/usr/bin/env bash
trap 'echo INT >>/tmp/stub/got; exit 1' INT
trap 'echo TERM >>/tmp/stub/got; exit 1' TERM
sleep 1000 &
echo up >/tmp/stub/ready
wait
COMMAND
  chmod +x /tmp/stub/command
}

# A command for an outer test-env.sh: a failing and an interrupted run of
# test-env.sh inside its session, then checks that this session still works.
make_nested() {
  cat >/tmp/stub/nested <<NESTED
#!/usr/bin/env bash
# Fails unless this session's sound server, bus and display still work.
outer_works() {
  [[ -d "\$XDG_RUNTIME_DIR" ]] || echo "FAIL \$1: the outer sound server's folder is gone"
  timeout 10 pactl info >/dev/null 2>&1 || echo "FAIL \$1: the outer sound server no longer answers"
  timeout 10 dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId \\
    >/dev/null 2>&1 || echo "FAIL \$1: the outer session bus no longer answers"
  [[ -S "/tmp/.X11-unix/X\${DISPLAY#:}" ]] || echo "FAIL \$1: the outer display is gone"
}
PATH=/tmp/stub/fails:\$PATH "$here/test-env.sh" touch /tmp/stub/ran 2>/dev/null &&
  echo "FAIL an inner run on a failing server started"
outer_works "after an inner run on a failing server"
# SIGTERM to test-env.sh alone while its server starts, SIGKILL 5 s later.
(
  trap - INT
  exec setsid env PATH=/tmp/stub/hangs:\$PATH "$here/test-env.sh" touch /tmp/stub/ran
) 2>/tmp/stub/inner-err &
inner=\$!
for _ in \$(seq 600); do [[ -s /tmp/stub/hangs/called ]] && break; sleep 0.05; done
kill -TERM "\$inner"
for _ in \$(seq 100); do kill -0 "\$inner" 2>/dev/null || break; sleep 0.05; done
kill -KILL "\$inner" 2>/dev/null
wait "\$inner"
rc=\$?
((rc == 143)) || echo "FAIL an inner run sent SIGTERM while starting exited \$rc, not 143"
grep -q "test-env: stopped by SIGTERM" /tmp/stub/inner-err ||
  echo "FAIL an inner run sent SIGTERM said '\$(cat /tmp/stub/inner-err)'"
outer_works "after an interrupted inner run"
echo done >/tmp/stub/nested-done
NESTED
  chmod +x /tmp/stub/nested
}

# One case: $1 is pulse or pipewire, $2 the case; its failures in
# /tmp/stub/failures.
run_case() {
  local server="$1" case="$2" script qv
  script="$here/$server-test-server.sh"
  # What the server's start says when pactl fails, cannot set the defaults, hangs.
  local -A reason=([hangs]="gave no answer in")
  if [[ $server == pulse ]]; then
    qv=pulseaudio reason[fails]="the server does not answer" reason[defaults]="the default sink cannot be set"
  else
    qv=pipewire reason[fails]="pipewire-pulse does not answer" reason[defaults]="the default sink is not speakers"
  fi
  local did_not="test-env: the $qv test server did not start"
  local env=(env "QV_SOUND_SERVER=$qv" "$here/test-env.sh")
  local err=/tmp/stub/err rc=0
  make_stubs
  make_command
  case "$case" in
  start-fails | start-defaults)
    local kind=${case#start-}
    PATH="/tmp/stub/$kind:$PATH" bounded "$script" start >/tmp/stub/out 2>"$err" || rc=$?
    ((rc != 0)) || fail "the start exited 0: $(cat /tmp/stub/out)"
    says "$err" "${reason[$kind]}"
    [[ -s "/tmp/stub/$kind/called" ]] || fail "pactl was never called"
    ;;
  env-fails | env-defaults | env-hangs)
    local kind=${case#env-}
    PATH="/tmp/stub/$kind:$PATH" bounded "${env[@]}" touch /tmp/stub/ran 2>"$err" || rc=$?
    ((rc != 0)) || fail "test-env.sh exited 0"
    says "$err" "${reason[$kind]}"
    says "$err" "$did_not"
    ;;
  start-int)
    PATH="/tmp/stub/hangs:$PATH" spawn "$script" start
    await_file /tmp/stub/hangs/called || fail "pactl was never called"
    kill -INT -- "-$spawned"
    end_within_5s
    ((rc == 130)) || fail "the start exited $rc, not 130 (SIGINT)"
    says "$err" "stopped by SIGINT while starting"
    ;;
  env-int-start)
    PATH="/tmp/stub/hangs:$PATH" spawn "${env[@]}" touch /tmp/stub/ran
    await_file /tmp/stub/hangs/called || fail "pactl was never called"
    kill -INT -- "-$spawned"
    end_within_5s
    ((rc == 130)) || fail "test-env.sh exited $rc, not 130 (SIGINT)"
    says "$err" "test-env: stopped by SIGINT"
    ;;
  env-int-command | env-term-command)
    spawn "${env[@]}" /tmp/stub/command
    await_file /tmp/stub/ready || fail "the command never ran: $(cat "$err")"
    if [[ $case == env-int-command ]]; then
      kill -INT -- "-$spawned"
      end_within_5s
      ((rc == 130)) || fail "test-env.sh exited $rc, not 130 (SIGINT)"
      grep -qx INT /tmp/stub/got 2>/dev/null || fail "the command got no SIGINT"
      says "$err" "test-env: stopped by SIGINT"
    else
      kill -TERM "$spawned"
      end_within_5s
      ((rc == 143)) || fail "test-env.sh exited $rc, not 143 (SIGTERM)"
      grep -qx TERM /tmp/stub/got 2>/dev/null || fail "the command got no SIGTERM"
      says "$err" "test-env: stopped by SIGTERM"
    fi
    ;;
  start-full)
    fill_tmp
    bounded "$script" start >/tmp/stub/out 2>"$err" || rc=$?
    ((rc != 0)) || fail "the start exited 0 with /tmp full"
    says "$err" "no space left in /tmp"
    ;;
  env-full)
    fill_tmp
    bounded "${env[@]}" touch /tmp/stub/ran 2>"$err" || rc=$?
    ((rc != 0)) || fail "test-env.sh exited 0 with /tmp full"
    says "$err" "no space left in /tmp"
    ;;
  nested)
    make_nested
    bounded "${env[@]}" /tmp/stub/nested >/tmp/stub/out 2>"$err" || rc=$?
    ((rc == 0)) || fail "the outer run exited $rc: $(tail -n 3 "$err")"
    [[ -s /tmp/stub/nested-done ]] || fail "the outer run's command did not finish"
    grep '^FAIL' /tmp/stub/out >>/tmp/stub/failures
    ;;
  *) fail "no case $case" ;;
  esac
  [[ ! -e /tmp/stub/ran ]] || fail "the command ran without its session"
  check_nothing_runs
  rm -f /tmp/fill
  # What is left in /tmp: only the stubs, the checkout when it lives there,
  # and the X sockets' folder, empty.
  local left
  local own=stub
  [[ "$here" == /tmp/* ]] && own=${here#/tmp/} && own=${own%%/*}
  left=$(find /tmp -mindepth 1 -maxdepth 1 ! -name stub ! -name "$own" ! -name .X11-unix
    find /tmp/.X11-unix -mindepth 1 2>/dev/null)
  [[ -z "$left" ]] || fail "left in /tmp: ${left//$'\n'/ }"
}

if [[ "${1:-}" == --case ]]; then
  # The stubs and the runs' output on a file system of their own, which a
  # full /tmp leaves room in.
  exec {scripts}<"$here"
  { mount -t tmpfs -o size=16m,mode=1777 qv-test-tmp /tmp && mkdir /tmp/stub &&
    mount -t tmpfs -o size=4m qv-test-stub /tmp/stub; } || {
    echo "FAIL no private /tmp"
    exit 1
  }
  # Scripts that live under /tmp (a checkout there) are bound back at their
  # own place in the private /tmp, from the folder held open above: its name
  # now leads into the private /tmp, so mount must not resolve it.
  if [[ ! -e "$here/test-env.sh" ]]; then
    { mkdir -p "$here" && mount --no-canonicalize --bind "/proc/$$/fd/$scripts" "$here"; } || {
      echo "FAIL the scripts cannot be reached from the private /tmp"
      exit 1
    }
  fi
  exec {scripts}<&-
  run_case "$2" "$3"
  cat /tmp/stub/failures 2>/dev/null
  echo ran
  exit 0
fi

# ---- the cases, each in a namespace of its own, a few at a time ----

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unshare=(unshare --mount --propagation private)
((EUID == 0)) || unshare+=(--map-root-user)

# Runs one case; its report in $tmp/SERVER.CASE.
check_case() {
  local out="$tmp/$1.$2"
  "${unshare[@]}" "$0" --case "$1" "$2" >"$out.log" 2>&1
  grep '^FAIL' "$out.log" >"$out"
  grep -q '^ran$' "$out.log" || echo "FAIL the case did not run: $(head -n 3 "$out.log")" >>"$out"
}

servers=(pulse)
command -v pipewire >/dev/null && servers+=(pipewire)
cases=(nested env-hangs start-fails start-defaults env-fails env-defaults start-int
  env-int-start env-int-command env-term-command start-full env-full)

running_jobs=0
for case in "${cases[@]}"; do
  for server in "${servers[@]}"; do
    if ((running_jobs >= 6)); then
      wait -n
      ((running_jobs--))
    fi
    check_case "$server" "$case" &
    ((running_jobs++))
  done
done
wait

failed=0
for server in "${servers[@]}"; do
  for case in "${cases[@]}"; do
    if [[ -s "$tmp/$server.$case" ]]; then
      sed "s/^FAIL /test-servers-test: $server $case: /" "$tmp/$server.$case"
      failed=1
    fi
  done
done
((failed == 0)) && echo "test-servers-test: every failed or interrupted run ended with its reason and left nothing (${#servers[@]} servers, ${#cases[@]} cases each)"
exit $failed
