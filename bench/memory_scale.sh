#!/usr/bin/env bash
# The reference service's memory and start-up at many accounts: for each count, a database of that
# many verified accounts (SQLite, seeded by the load tool), the service started on it with room for
# all of them (--memory-accounts), and
#   - the seconds from its start to its readiness (the first batch in memory: checks answered from
#     memory from then on, the others through the database) and to every account in memory;
#   - its resident memory then, over that of the service on an empty database, by account.
#   bench/memory_scale.sh COUNT...   (default 1000000)
set -euo pipefail
cd "$(dirname "$0")/.."
counts=("${@:-1000000}")
source bench/build.sh
bench_build hostwarden-service hw_service_load
source scripts/servers.sh

work=$(mktemp -d)
trap 'stop_everything; rm -rf "$work"' EXIT

# Starts the service on the database given, for COUNT accounts; sets started (seconds since the
# epoch, fractional) and pid.
start_instance() {
  local database=$1 count=$2
  rm -f "$work/port"
  : >"$work/service.log"
  started=$(date +%s.%N)
  "$build/service/hostwarden-service" --listen 127.0.0.1:0 --port-file "$work/port" --metrics-listen none \
    --memory-accounts "$((count > 0 ? count : 1))" --database "sqlite:$database" 2>>"$work/service.log" &
  pid=$!
  hw_pids+=("$pid")
}
seconds_since_start() { awk -v s="$started" -v n="$(date +%s.%N)" 'BEGIN {printf "%.1f", n - s}'; }
# Waits until /ready answers 200; prints the seconds since the start.
wait_ready() {
  wait_for 600 bash -c "[ -s '$work/port' ] && curl -sf http://127.0.0.1:\$(cat '$work/port')/ready >/dev/null" ||
    { echo "the service did not become ready:"; tail -n 5 "$work/service.log"; exit 1; }
  seconds_since_start
}
# Waits until the service says every account is in memory; prints the seconds since the start.
wait_warm() {
  wait_for 1200 grep -q "verified accounts in memory" "$work/service.log" ||
    { echo "the accounts were not read into memory:"; tail -n 5 "$work/service.log"; exit 1; }
  seconds_since_start
}
resident_kb() { awk '/VmRSS/ {print $2}' "/proc/$pid/status"; }

echo "memory_scale: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo), $(date -u +%Y-%m-%d)"
start_instance "$work/empty.db" 0
wait_ready >/dev/null
wait_warm >/dev/null
empty=$(resident_kb)
echo "empty database: resident ${empty} kB"
stop_everything

for count in "${counts[@]}"; do
  database="$work/accounts-$count.db"
  start_instance "$database" "$count"
  wait_ready >/dev/null
  stop_everything
  seeding=$(date +%s)
  "$build/bench/hw_service_load" seed "$database" "$count" "$database.key"
  echo "$count accounts: seeded in $(($(date +%s) - seeding)) s ($(du -m "$database" | cut -f1) MB)"
  start_instance "$database" "$count"
  ready=$(wait_ready)
  warm=$(wait_warm)
  resident=$(resident_kb)
  echo "  ready (first batch in memory) after ${ready} s; every account in memory after ${warm} s"
  echo "  $(grep -o "[0-9]* verified accounts in memory" "$work/service.log")"
  awk -v r="$resident" -v e="$empty" -v n="$count" \
    'BEGIN {printf "  resident %d kB, %.0f MB over the empty service: %.1f bytes an account\n", r, (r - e) / 1024, (r - e) * 1024 / n}'
  stop_everything
  rm -f "$database"
done
