#!/usr/bin/env bash
# Starts the development backend (a local stand-in for the maker's service, on
# 127.0.0.1:8787) and the program built against it; stops what it started when
# the program ends. Sign in with demo@quorvel.test / demo1234.
#   scripts/run.sh [PROGRAM [ARGS...]]
# With QV_DEV_SERVER set (a development build's server address, as `make run`
# sets it), the front end's development server (Vite) is started there too,
# and the program loads its pages from it.
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-native/build/src/app/quorvel-desktop}
shift || true
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
if [[ -f devserver/server.js ]]; then
  node devserver/server.js &
  pids+=($!)
fi
if [[ -n "${QV_DEV_SERVER:-}" ]]; then
  port=${QV_DEV_SERVER##*:}
  port=${port%%/*}
  (cd frontend && exec node_modules/.bin/vite --mode development --host 127.0.0.1 --port "$port" --strictPort) &
  pids+=($!)
  # The window's first load needs the server: wait for it, at most 30 s.
  for _ in $(seq 300); do
    curl -fsS -o /dev/null "$QV_DEV_SERVER" 2>/dev/null && break
    sleep 0.1
  done
  curl -fsS -o /dev/null "$QV_DEV_SERVER" || { echo "run: no development server at $QV_DEV_SERVER" >&2; exit 1; }
fi
"$program" "$@"
