#!/usr/bin/env bash
# Makes the test sound servers fail part-way through their start (a pactl that
# never answers, one that cannot set the defaults) and checks that each start
# fails with its reason, leaves no process of its own running and no runtime
# directory behind, and that test-env.sh then runs no command at all.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0

fail() {
  echo "test-servers-test: $*"
  failed=1
}

# The processes whose environment names the runtime directory $1.
processes_of() {
  local f
  for f in /proc/[0-9]*/environ; do
    { tr "\0" "\n" <"$f"; } 2>/dev/null | grep -qx "XDG_RUNTIME_DIR=$1" && echo "${f#/proc/}" | cut -d/ -f1
  done
}

# A pactl that records the runtime directory it was called in, then fails
# every call (`never`) or only the calls that set a default (`defaults`).
stub() {
  mkdir -p "$tmp/$1"
  cat >"$tmp/$1/pactl" <<STUB
#!/usr/bin/env bash
echo "\$XDG_RUNTIME_DIR" >>"$tmp/$1/dirs"
case "$1:\${1:-}" in
never:*) exit 1 ;;
defaults:set-default-*|defaults:get-default-*) exit 1 ;;
esac
exec /usr/bin/pactl "\$@"
STUB
  chmod +x "$tmp/$1/pactl"
}

# server script | stub | words its failure must say
while IFS='|' read -r server kind says; do
  command -v "${server%%-*}" >/dev/null || [[ $server == pulse ]] || continue
  stub "$kind"
  rm -f "$tmp/$kind/dirs"
  out=$(PATH="$tmp/$kind:$PATH" "$here/$server-test-server.sh" start 2>"$tmp/err")
  rc=$?
  dir=$(head -n1 "$tmp/$kind/dirs" 2>/dev/null)
  [[ $rc != 0 ]] || fail "$server with a pactl that fails ($kind) started: $out"
  grep -q "$says" "$tmp/err" || fail "$server ($kind) said '$(cat "$tmp/err")', not '$says'"
  if [[ -z "$dir" ]]; then
    fail "$server ($kind) never called pactl"
    continue
  fi
  # Processes may take a moment to be reaped; what is still running after 5 s is left over.
  for _ in $(seq 50); do
    left=$(processes_of "$dir")
    [[ -z "$left" ]] && break
    sleep 0.1
  done
  [[ -z "$left" ]] || fail "$server ($kind) left processes running: $(ps -o pid=,comm= -p ${left//$'\n'/,})"
  [[ ! -e "$dir" ]] || fail "$server ($kind) left its runtime directory $dir"
  for p in $left; do kill -9 "$p" 2>/dev/null; done

  # test-env.sh on the same failing server runs nothing.
  QV_SOUND_SERVER=$([[ $server == pulse ]] && echo pulseaudio || echo pipewire) \
    PATH="$tmp/$kind:$PATH" "$here/test-env.sh" touch "$tmp/ran" 2>/dev/null
  rc=$?
  [[ $rc != 0 ]] || fail "test-env.sh on $server ($kind) exited 0"
  [[ ! -e "$tmp/ran" ]] || fail "test-env.sh on $server ($kind) ran its command"
  rm -f "$tmp/ran"
done <<'CASES'
pulse|never|the server does not answer
pulse|defaults|the default sink cannot be set
pipewire|never|pipewire-pulse does not answer
pipewire|defaults|the default sink is not speakers
CASES

((failed == 0)) && echo "test-servers-test: every failed start cleaned up"
exit $failed
