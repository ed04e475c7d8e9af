#!/bin/bash
# Builds every libFuzzer target with the whole tree instrumented (AddressSanitizer and
# UBSan), writes each target's seed corpus with the project's own writers and runs each
# target for FUZZ_SECONDS (default 300), FUZZ_PARALLEL targets at a time (default 1).
# Prints executions and coverage per target; fails when a target crashes, leaving the
# crashing input in $FUZZ_DIR/artifacts/.
#
#   scripts/fuzz.sh [build-dir]      FUZZ_SECONDS=60 FUZZ_ONLY=zip scripts/fuzz.sh
set -euo pipefail

cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${FUZZ_SECONDS:-300}
jobs=${JOBS:-$(nproc)}
work=${FUZZ_DIR:-$build/fuzz}
rss_mb=2048

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DLEXORA_BUILD_FUZZERS=ON -DLEXORA_TEST_PCH=OFF > /dev/null
cmake --build "$build" -j "$jobs" --target fuzzers

mkdir -p "$work/artifacts"
# Undefined behaviour stops a target like a crash; the suppressions say why each is there.
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
UBSAN_OPTIONS+=:suppressions=$PWD/scripts/sanitize/ubsan.supp
# A hostile input may ask for more memory than there is; the code reports a failed
# allocation then, so the allocator hands back null in place of stopping the target.
# Blocks above the run's memory limit fail the same way rather than tripping libFuzzer's
# own malloc limit. Throwing operator new still stops the target: that is a real fault.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}allocator_may_return_null=1:max_allocation_size_mb=$rss_mb
report="$work/report.txt"
parallel=${FUZZ_PARALLEL:-1}

# Runs one target; its line of the report goes to $work/<name>.row.
run_one() {
  local name=$1 binary=$2 seeds=$3 regressions=$4
  local corpus="$work/corpus/$name" log="$work/$name.log"
  mkdir -p "$corpus"
  if [[ -n "$seeds" && "$seeds" != - ]]; then "$seeds" "$corpus" > /dev/null; fi
  # Inputs that once made the target fail are kept in the source tree and start every run.
  if [[ -n "$regressions" ]]; then cp "$regressions"/* "$corpus"/; fi
  if ! "$binary" -max_total_time="$seconds" -print_final_stats=1 -timeout=25 -rss_limit_mb="$rss_mb" \
      -artifact_prefix="$work/artifacts/$name-" "$corpus" > "$log" 2>&1; then
    printf '%-52s FAILED (see %s)\n' "$name" "$log" > "$work/$name.row"
    return 1
  fi
  local execs cov ft
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  printf '%-52s %12s %8s %8s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" > "$work/$name.row"
}

names=()
while read -r name binary seeds regressions; do
  [[ -n "${FUZZ_ONLY:-}" && "$name" != *"$FUZZ_ONLY"* ]] && continue
  names+=("$name")
  rm -f "$work/$name.row"
  while (( $(jobs -rp | wc -l) >= parallel )); do wait -n || true; done
  run_one "$name" "$binary" "$seeds" "$regressions" &
done < "$build/fuzzers.txt"
wait || true

printf '%-52s %12s %8s %8s\n' target executions cov ft > "$report"
failed=0
for name in "${names[@]}"; do
  cat "$work/$name.row" >> "$report" 2>/dev/null || echo "$name: no result" >> "$report"
  grep -q FAILED "$work/$name.row" 2>/dev/null && failed=1
done
cat "$report"
exit $failed
