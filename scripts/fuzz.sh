#!/usr/bin/env bash
# Builds the libFuzzer targets (native/build-fuzz: clang 14, ASan + UBSan) and
# runs them one after another: first each target's regression inputs once,
# then the fuzzer for FUZZ_SECONDS seconds over its seed corpus. Fails when
# any target crashes, leaks, hangs or trips a sanitizer, naming the input.
#   scripts/fuzz.sh [TARGET...]      (all targets when none is named)
# Environment: FUZZ_SECONDS (default 60), JOBS (build jobs, default 3),
# FUZZ_FRESH=1 to start from the seeds alone instead of the corpus earlier
# runs grew in the build folder (what `make test` does, as CI would).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
jobs=${JOBS:-3}
build="$root/native/build-fuzz"
fuzz_src="$root/native/fuzz"

mkdir -p "$build"
CC=clang-14 CXX=clang++-14 cmake -S "$root/native" -B "$build" -DQV_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" --target fuzzers -j"$jobs" || exit 1

if (($#)); then targets=("$@"); else mapfile -t targets <"$build/fuzzers.txt"; fi

# Targets that write files (archive unpacking) run twice as fast on a memory
# file system; each cleans up after every input.
if [[ -z "${TMPDIR:-}" && -d /dev/shm && -w /dev/shm ]]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
summary=()
for t in "${targets[@]}"; do
  [[ -n "$t" ]] || continue
  bin="$build/fuzz/$t"
  seeds="$fuzz_src/corpus/$t"
  regressions="$fuzz_src/regressions/$t"
  work="$build/corpus/$t"
  if [[ "${FUZZ_FRESH:-0}" == 1 ]]; then
    work="$build/corpus-fresh/$t"
    rm -rf "$work"
  fi
  findings="$build/findings/$t"
  log="$build/logs/$t.log"
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  dict=()
  [[ -f "$fuzz_src/$t.dict" ]] && dict=(-dict="$fuzz_src/$t.dict")

  # Every input that once failed must still pass.
  if [[ -d "$regressions" ]] && compgen -G "$regressions/*" >/dev/null; then
    if ! "$bin" -timeout=20 "${dict[@]}" "$regressions"/* >"$log.replay" 2>&1; then
      bad=$(grep -o 'Running: .*' "$log.replay" | tail -n1 | cut -d' ' -f2-)
      tail -n 60 "$log.replay"
      echo "fuzz: $t FAILED on regression input $bad (log $log.replay)"
      failed+=("$t")
      summary+=("$(printf '%-22s FAILED on regression input %s' "$t" "$bad")")
      continue
    fi
    echo "fuzz: $t replayed $(find "$regressions" -type f | wc -l) regression inputs"
  fi

  dirs=("$work")
  [[ -d "$seeds" ]] && dirs+=("$seeds")
  [[ -d "$regressions" ]] && dirs+=("$regressions")
  echo "fuzz: $t for ${seconds}s"
  "$bin" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "${dict[@]}" "${dirs[@]}" >"$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n1)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -n1)
  corpus=$(find "$work" -type f | wc -l)
  if ((rc != 0)); then
    reproducer=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n1)
    grep -v '^#[0-9]' "$log" | tail -n 60
    echo "fuzz: $t FAILED (exit $rc) after ${runs:-?} runs; reproducer: ${reproducer:-none written} (log $log)"
    failed+=("$t")
    summary+=("$(printf '%-22s %10s runs %8s exec/s %6s MB  FAILED: %s' "$t" "${runs:-?}" "${speed:-?}" "${rss:-?}" "${reproducer:-see $log}")")
  else
    summary+=("$(printf '%-22s %10s runs %8s exec/s %6s MB  corpus %s, no findings' "$t" "${runs:-?}" "${speed:-?}" "${rss:-?}" "$corpus")")
  fi
done

echo "fuzz: ${seconds}s per target"
printf '%s\n' "${summary[@]}"
if ((${#failed[@]})); then
  echo "fuzz: findings in ${failed[*]}"
  exit 1
fi
echo "fuzz: no findings"
