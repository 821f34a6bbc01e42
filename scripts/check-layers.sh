#!/usr/bin/env bash
# Fails when a file under native/src (or the folder given as the argument)
# includes one from a higher layer, naming each such include. Layers, lowest
# first: framework, platform, audio, asr, app. Recognition reads the capture's
# blocks, so asr may include audio; capture knows nothing of recognition. A
# test or a benchmark that needs a higher layer lives in that layer's folder.
#
# The framework's core (everything under framework/ but its GTK back end,
# framework/gtk) is toolkit-free: it includes neither framework/gtk nor a
# GTK, GDK or WebKitGTK header.
set -uo pipefail
cd "${1:-$(dirname "$0")/../native/src}" || exit 2
declare -A level=([framework]=0 [platform]=1 [audio]=2 [asr]=3 [app]=4)
bad=0
while IFS=: read -r file _ line; do
  from=${file%%/*}
  if [[ $file == framework/* && $file != framework/gtk/* ]] &&
    grep -Eq '^[[:space:]]*#[[:space:]]*include[[:space:]]*("framework/gtk/|<(gtk|gdk|webkit2)/)' <<<"$line"; then
    echo "layers: $file includes the GTK back end or a toolkit header ($line)"
    bad=1
    continue
  fi
  to=$(sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([a-z_]*\)/.*|\1|p' <<<"$line")
  [[ -n "$to" && -n "${level[$to]:-}" && -n "${level[$from]:-}" ]] || continue
  if ((level[$to] > level[$from])); then
    echo "layers: $file includes $to/ ($line)"
    bad=1
  fi
done < <(grep -rn --include='*.cc' --include='*.h' '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' . | sed 's|^\./||')
if ((bad)); then exit 1; fi
echo "layers: no file includes one from a higher layer"
