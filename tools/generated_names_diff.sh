#!/usr/bin/env bash
# tools/generated_names_diff.sh BEFORE [AFTER]: whether two commits' generated API clients offer
# the same public names. Each commit's own generator (tools/apigen) turns its own schemas into
# headers in a temporary directory, as its build would; tools/generated_names.py of this working
# tree lists the public names of both, and the lists are compared. AFTER is a commit, or the
# working tree when it is left out. Prints the differences and exits 1 when there are any, 0
# when the names are the same.
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $# -eq 1 || $# -eq 2 ]] || { echo "usage: tools/generated_names_diff.sh BEFORE [AFTER]" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

names() {  # label [commit]: writes $work/label.txt
  local src="." out="$work/$1-generated" schema
  if [[ $# -eq 2 ]]; then
    src="$work/$1-source"
    mkdir -p "$src"
    git archive "$2" tools/apigen schema | tar -x -C "$src"
  fi
  for schema in "$src"/schema/*/; do
    python3 -B "$src/tools/apigen/apigen.py" --schema "$schema" \
      --out "$out/$(basename "$schema")" >/dev/null
  done
  python3 -B tools/generated_names.py "$out" >"$work/$1.txt"
}

names before "$1"
if [[ $# -eq 2 ]]; then names after "$2"; else names after; fi
if diff -u --label "$1" --label "${2:-working tree}" "$work/before.txt" "$work/after.txt"; then
  echo "the same $(wc -l <"$work/after.txt") public names"
else
  exit 1
fi
