#!/usr/bin/env bash
# Draws the performance page's plots (gnuplot) from the newest results in bench/results: the check
# rate beside nginx's fixed reply, and the memory at rest beside the floor and the other clients.
# With --check, draws them into a temporary folder and fails when a committed plot differs.
#   scripts/docs/plots.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/../.."
out=docs/pictures
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
check=no
if [ "${1:-}" = --check ]; then check=yes; out=$work; fi

newest() { ls bench/results/$1 | sort | tail -n 1; }

# Check rate: "label: N checks/s, ..." lines of the newest check_rate.sh run.
rates=$(newest 'check-rate-*.txt')
grep -E '^[^ ].*: +[0-9.]+ checks/s' "$rates" |
  sed -E 's/^([^:]+): +([0-9.]+) checks\/s.*/"\1"\t\2/' >"$work/rates.dat"
[ -s "$work/rates.dat" ] || { echo "no check rates in $rates"; exit 1; }

# Memory at rest (KiB), from the tables of the newest bench.sh run.
bench=$(newest '20[0-9][0-9]-[0-9][0-9]-[0-9][0-9].txt')
row() { grep -F "| $1" "$bench" | head -n 1 | awk -F'|' -v c="$2" '{gsub(/ /, "", $c); print $c}'; }
{
  printf '"tray client, on a display"\t%s\n' "$(row 'on a display: resident memory at rest' 3)"
  printf '"bare Qt tray program (floor)"\t%s\n' "$(row 'on a display: resident memory at rest' 4)"
  printf '"tray client, notice on screen"\t%s\n' "$(row 'on a display, a reminder due' 3)"
  printf '"floor showing a window of text"\t%s\n' "$(row 'the same, beside the floor showing' 4)"
  printf '"Hostwarden daemon"\t%s\n' "$(row 'resident memory at rest at the end' 3)"
  printf '"inadyn daemon"\t%s\n' "$(row 'resident memory at rest at the end' 4)"
  printf '"ddclient daemon"\t%s\n' "$(row 'resident memory at rest at the end' 5)"
} >"$work/memory.dat"
grep -qP '\t$' "$work/memory.dat" && { echo "a memory figure is missing in $bench"; cat "$work/memory.dat"; exit 1; }

plot() {  # plot NAME TITLE YLABEL DATA
  gnuplot <<GNUPLOT
set terminal svg size 820,440 font "DejaVu Sans,11" noenhanced
set output "$out/$1.svg"
set title "$2"
set ylabel "$3"
set style fill solid 0.6 border -1
set boxwidth 0.6
set xtics rotate by -25 nomirror
set bmargin 8
set rmargin 12
set ytics nomirror
set grid ytics
set yrange [0:*]
set key off
set datafile separator "\t"
plot "$4" using 0:2:xtic(1) with boxes lc rgb "#4a7ab0" notitle, "" using 0:2:(sprintf("%.0f", \$2)) with labels offset 0,0.7 notitle
GNUPLOT
}
plot check-rate "Checks per second ($(basename "$rates" .txt))" "checks per second" "$work/rates.dat"
plot memory-at-rest "Resident memory at rest ($(basename "$bench" .txt))" "KiB" "$work/memory.dat"

if [ $check = yes ]; then
  for name in check-rate memory-at-rest; do
    cmp -s "$out/$name.svg" "docs/pictures/$name.svg" ||
      { echo "docs/pictures/$name.svg is not what bench/results draws: run scripts/docs/plots.sh"; exit 1; }
  done
fi
