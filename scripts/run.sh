#!/usr/bin/env bash
# Starts the development backend (a local stand-in for the maker's service, on
# 127.0.0.1:8787) and the program built against it; stops the backend when the
# program ends. Sign in with demo@quorvel.test / demo1234.
set -euo pipefail
cd "$(dirname "$0")/.."
backend=""
if [[ -f devserver/server.js ]]; then
  node devserver/server.js &
  backend=$!
  trap 'kill "$backend" 2>/dev/null || true' EXIT
fi
native/build/src/app/quorvel-desktop "$@"
