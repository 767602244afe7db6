#!/usr/bin/env bash
# Draws the guides' pictures from their text sources beside them (Graphviz): docs/pictures/NAME.dot
# becomes docs/pictures/NAME.svg. With --check, draws them into a temporary folder and fails when a
# committed picture differs from its source.
#   scripts/docs/pictures.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/../.."
out=docs/pictures
if [ "${1:-}" = --check ]; then out=$(mktemp -d); trap 'rm -rf "$out"' EXIT; fi
status=0
for source in docs/pictures/*.dot; do
  name=$(basename "$source" .dot)
  dot -Tsvg "$source" -o "$out/$name.svg"
  if [ "$out" != docs/pictures ] && ! cmp -s "$out/$name.svg" "docs/pictures/$name.svg"; then
    echo "docs/pictures/$name.svg is not what $source draws: run scripts/docs/pictures.sh"
    status=1
  fi
done
exit $status
