#!/usr/bin/env bash
# What CI's run costs: clones the committed tree afresh, then times each step that `.ci/run`
# takes (configure, the build of the test executables under the sanitizers, and the suite
# there) on a given number of cores with the compiler cache off, in wall and CPU seconds,
# and lists the ten most expensive compile and link steps.
#
#   scripts/build_cost.sh [--cores N | --cpus LIST] [--rev REV] [--keep] [--cache]
#
#   --cores N   pin every step to the first N cores (default 2, CI's smallest machine)
#   --cpus LIST pin every step to these cores instead (taskset's form, e.g. 6,7), for a
#               shared machine whose first cores are busy
#   --rev REV   the commit to clone (default HEAD)
#   --keep      keep the clone (its path is printed) instead of removing it
#   --cache     leave the compiler cache on (a warm-cache run, as on a developer's machine)
set -euo pipefail

cores=2
cpu_list=
rev=HEAD
keep=0
cache=0
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) cores="$2"; shift 2 ;;
    --cpus) cpu_list="$2"; shift 2 ;;
    --rev) rev="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    --cache) cache=1; shift ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "build_cost.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
case "$cores" in ''|*[!0-9]*|0) echo "build_cost.sh: --cores takes a positive number" >&2; exit 2 ;; esac
if [ -n "$cpu_list" ]; then
  cores=$(taskset -c "$cpu_list" nproc) \
    || { echo "build_cost.sh: --cpus takes a list of cores such as 6,7" >&2; exit 2; }
else
  cpu_list="0-$((cores - 1))"
fi

repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse "$rev")
work=$(mktemp -d /tmp/lexora-build-cost.XXXXXX)
cleanup() { [ "$keep" -eq 1 ] || rm -rf "$work"; }
trap cleanup EXIT
git clone -q "$repo" "$work/src"
git -C "$work/src" checkout -q "$commit"
# CI sees shared/ beside its clone; some suites read it.
[ -d "$repo/../shared" ] && ln -s "$(cd "$repo/../shared" && pwd)" "$work/shared"

export CI=true JOBS="$cores"
if [ "$cache" -eq 0 ]; then
  export CCACHE_DISABLE=1
fi

results="$work/results.tsv"
: > "$results"
# Runs one step pinned to the cores; /usr/bin/time counts the CPU of every child it waits for.
step() {
  local name="$1"; shift
  local t0 t1
  t0=$(date +%s.%N)
  if ! /usr/bin/time -f '%U %S' -o "$work/time.txt" taskset -c "$cpu_list" "$@" \
       > "$work/$name.log" 2>&1; then
    echo "build_cost.sh: step '$name' failed; its log: $work/$name.log" >&2
    keep=1
    tail -n 30 "$work/$name.log" >&2
    exit 1
  fi
  t1=$(date +%s.%N)
  read -r user sys < "$work/time.txt"
  printf '%s\t%.0f\t%.0f\n' "$name" "$(echo "$t1 - $t0" | bc)" "$(echo "$user + $sys" | bc)" >> "$results"
}

cd "$work/src"
load0=$(cut -d' ' -f1-3 /proc/loadavg)
# The steps of `.ci/run`, one make target each.
step configure make test-configure
step build make build-tests
step suite make suite

echo "build cost of $commit on $cores core(s) ($cpu_list), load average before: $load0, after: $(cut -d' ' -f1-3 /proc/loadavg), compiler cache $([ "$cache" -eq 1 ] && echo on || echo off)"
echo
printf '| step | wall s | CPU s |\n| --- | --- | --- |\n'
awk -F'\t' '{ printf "| %s | %d | %d |\n", $1, $2, $3; w += $2; c += $3 }
            END { printf "| total | %d | %d |\n", w, c }' "$results"

# .ninja_log: start and end (ms) of every step of the last build;
# on a pinned machine a step's span is close to its CPU time.
log="$work/src/build-sanitize/.ninja_log"
if [ -f "$log" ]; then
  # A step with several outputs has a line per output, all with its command's hash.
  steps=$(grep -v '^#' "$log" | awk -F'\t' '!seen[$5]++' | wc -l)
  echo
  echo "build-sanitize: $steps build steps; the ten most expensive compile and link steps (s):"
  echo
  printf '| s | step |\n| --- | --- |\n'
  grep -v '^#' "$log" | awk -F'\t' '{ printf "%.1f\t%s\n", ($2 - $1) / 1000, $4 }' \
    | sort -rn | awk -F'\t' '$2 ~ /\.o$/ && n < 10 { printf "| %s | %s |\n", $1, $2; n++ }'
  grep -v '^#' "$log" | awk -F'\t' '{ printf "%.1f\t%s\n", ($2 - $1) / 1000, $4 }' \
    | sort -rn | awk -F'\t' '$2 !~ /\.(o|a|h|cc|pb\.cc|pb\.h|bin|gch)$/ && n < 10 { printf "| %s | %s (link) |\n", $1, $2; n++ }'
fi
[ "$keep" -eq 1 ] && echo && echo "clone kept in $work"
exit 0
