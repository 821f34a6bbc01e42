#!/usr/bin/env bash
# Starts the program built by `make build`.
set -euo pipefail
cd "$(dirname "$0")/.."
exec native/build/src/app/quorvel-desktop "$@"
