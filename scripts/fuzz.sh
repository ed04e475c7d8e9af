#!/bin/bash
# Builds every libFuzzer target with the whole tree instrumented, writes each target's
# seed corpus with the project's own writers and runs each target for FUZZ_SECONDS
# (default 300). Prints executions and coverage per target; stops with an error at the
# first crash, leaving the crashing input in $FUZZ_DIR/artifacts/.
#
#   scripts/fuzz.sh [build-dir]      FUZZ_SECONDS=60 FUZZ_ONLY=zip scripts/fuzz.sh
set -euo pipefail

cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-300}
jobs=${JOBS:-$(nproc)}
work=${FUZZ_DIR:-$build/fuzz}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DLEXORA_BUILD_FUZZERS=ON -DLEXORA_TEST_PCH=OFF > /dev/null
cmake --build "$build" -j "$jobs" --target fuzzers

mkdir -p "$work/artifacts"
report="$work/report.txt"
printf '%-52s %12s %8s %8s\n' target executions cov ft | tee "$report"
while read -r name binary seeds; do
  [[ -n "${FUZZ_ONLY:-}" && "$name" != *"$FUZZ_ONLY"* ]] && continue
  corpus="$work/corpus/$name"
  mkdir -p "$corpus"
  if [[ -n "$seeds" ]]; then "$seeds" "$corpus" > /dev/null; fi
  log="$work/$name.log"
  if ! "$binary" -max_total_time="$seconds" -print_final_stats=1 -timeout=25 -rss_limit_mb=2048 \
      -artifact_prefix="$work/artifacts/$name-" "$corpus" > "$log" 2>&1; then
    echo "$name: FAILED (see $log)" | tee -a "$report"
    tail -40 "$log"
    exit 1
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  printf '%-52s %12s %8s %8s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" | tee -a "$report"
done < "$build/fuzzers.txt"
