#!/usr/bin/env bash
# bench/build_cost.sh BEFORE AFTER: what a clean build costs, for two commits side by side on
# this machine. Each commit is checked out in a worktree next to this one (../m-before,
# ../m-after; made when absent) and built one after the other from an empty build/: first by its
# own scripts/build (as many jobs as cores), then every other target (tests, benchmarks) as
# scripts/test builds them. For each it prints:
#   - wall time and the user and system CPU time of all processes of both steps;
#   - the size of build/kelvane as scripts/build leaves it, and of build/ with every target;
#   - the generated API clients' share of the program's function code (nm --size-sort);
#   - the client codec benchmark's throughput (bench_client_codec, pinned to one core).
# Nothing else should be building meanwhile: the load average before each build is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $# -eq 2 ]] || { echo "usage: bench/build_cost.sh BEFORE AFTER" >&2; exit 2; }
parent="$(cd .. && pwd)"
cpu="${BENCH_CPU:-0}"

# The generated clients' share of the program's function code.
generated_share() {
  nm --size-sort -C "$1" | python3 -c '
import re, sys
total = generated = count = 0
for line in sys.stdin:
    parts = line.rstrip("\n").split(" ", 2)
    if len(parts) < 3 or parts[1] not in ("t", "T", "w", "W"):
        continue
    size = int(parts[0], 16)
    total += size
    if re.search(r"client::(dunmor|brelto)", parts[2]):
        generated += size
        count += 1
print(f"function code {total} bytes, generated {generated} ({count} functions), "
      f"share {generated / total:.1%}")'
}

timed() {  # dir label command...: runs the command and prints its wall and CPU time
  local dir="$1" label="$2"
  shift 2
  /usr/bin/time -f '%e %U %S' -o "$dir/time.txt" "$@" >/dev/null
  awk -v label="$label" '{printf "%s: %s s real, %s s user, %s s sys, user+sys %.0f s\n", label,
    $1, $2, $3, $2 + $3}' "$dir/time.txt"
}

measure() {  # name commit
  local dir="$parent/m-$1"
  [[ -d "$dir" ]] || git worktree add --detach "$dir" "$2" >/dev/null
  git -C "$dir" checkout -q --detach "$2"
  rm -rf "$dir/build"
  echo "== $1: $(git -C "$dir" log -1 --format='%h %s' | cut -c1-80)"
  echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  timed "$dir" "scripts/build" "$dir/scripts/build"
  timed "$dir" "the other targets" cmake --build "$dir/build" -j "$(nproc)"
  echo "build/kelvane: $(stat -c %s "$dir/build/kelvane") bytes"
  echo "build/: $(du -sh "$dir/build" | cut -f1)"
  echo "generated code: $(generated_share "$dir/build/kelvane")"
  taskset -c "$cpu" "$dir/build/bench/bench_client_codec" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true 2>/dev/null |
    awk '/_median/ {for (i = 2; i <= NF; i++) if ($i ~ /^bytes_per_second=/) print "  " $1 " " $i}'
}

measure before "$1"
measure after "$2"
