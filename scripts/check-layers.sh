#!/usr/bin/env bash
# Fails when a file under native/src includes one from a higher layer, naming
# each such include. Layers, lowest first: framework, platform, audio and asr
# (one level: recognition reads the capture's blocks), app. A test or a
# benchmark that needs a higher layer lives in that layer's folder.
set -uo pipefail
cd "$(dirname "$0")/../native/src"
declare -A level=([framework]=0 [platform]=1 [audio]=2 [asr]=2 [app]=3)
bad=0
while IFS=: read -r file _ line; do
  from=${file%%/*}
  to=$(sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([a-z_]*\)/.*|\1|p' <<<"$line")
  [[ -n "$to" && -n "${level[$to]:-}" && -n "${level[$from]:-}" ]] || continue
  if ((level[$to] > level[$from])); then
    echo "layers: $file includes $to/ ($line)"
    bad=1
  fi
done < <(grep -rn --include='*.cc' --include='*.h' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' .  | sed 's|^\./||')
if ((bad)); then exit 1; fi
echo "layers: no file includes one from a higher layer"
