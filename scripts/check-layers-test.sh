#!/usr/bin/env bash
# Plants one include at a time in an empty source tree and checks that
# check-layers.sh refuses exactly the ones that cross a layer.
set -uo pipefail
check="$(cd "$(dirname "$0")" && pwd)/check-layers.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
# file | include | expected exit status
while IFS='|' read -r file include want; do
  rm -rf "$tmp/src" && mkdir -p "$tmp/src/$(dirname "$file")"
  printf '#include "framework/log.h"\n%s\n' "$include" >"$tmp/src/$file"
  "$check" "$tmp/src" >/dev/null
  got=$?
  if [[ $got != "$want" ]]; then
    echo "check-layers-test: $file with '$include' gave $got, wanted $want"
    failed=1
  fi
done <<'CASES'
audio/mic.cc|#include "asr/state.h"|1
audio/mic.cc|#  include "app/audio_sink.h"|1
platform/pulse.cc|#include "audio/chunk.h"|1
framework/bridge.cc|#include "platform/pulse.h"|1
framework/bridge.cc|#include "framework/gtk/web_window.h"|1
framework/testing/fake_app.cc|#include "framework/gtk/app_gtk.h"|1
framework/log.cc|#include <gtk/gtk.h>|1
framework/window.h|#include <webkit2/webkit2.h>|1
asr/state.h|#include "audio/chunk.h"|0
app/run.cc|#include "framework/gtk/app_gtk.h"|0
framework/gtk/tray.cc|#include <gtk/gtk.h>|0
framework/gtk/app_gtk.cc|#include "framework/bridge.h"|0
CASES
if ((failed)); then exit 1; fi
echo "check-layers-test: every planted include judged as expected"
