#!/usr/bin/env bash
# On SQLite an answer that says a change was made comes after the change is on the disk: the
# write-ahead log is synced between the request and the answer, for a registration and for a check
# that moves the record.
# Traced with strace: each sync of dns.db-wal and each answer sent, in the order they happened.
#   sqlite_durability_test.sh BUILD-DIR SOURCE-DIR
set -euo pipefail
build=$1
source "$2/scripts/servers.sh"
work=$(mktemp -d)
trap 'stop_everything; rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; tail -n 20 "$work/trace"; exit 1; }
strace -f -qq -y -s 16 -e trace=fsync,fdatasync,sendto,sendmsg,writev -o "$work/trace" \
  "$build/service/hostwarden-service" --listen 127.0.0.1:0 --port-file "$work/port" --metrics-listen none \
  --database "sqlite:$work/dns.db" 2>"$work/service.log" &
strace_pid=$!
hw_pids+=($strace_pid)
wait_for 60 test -s "$work/port" || fail "the service did not start: $(cat "$work/service.log")"
# The service itself ends first: strace, ended, would let it run on detached.
hw_pids=("$(pgrep -P "$strace_pid")" "${hw_pids[@]}")
url="http://127.0.0.1:$(cat "$work/port")"
body=$(client_envelope durable secret1 00112233AABB)

# post PATH ADDRESS: the answer's first two characters.
post() {
  curl -sf --interface "$2" -H 'Content-Type: application/x-www-form-urlencoded' --data "$body" "$url$1" | head -c 2
}
# synced_before_answer LINE ANSWER: whether the log was synced after that line of the trace and before
# the answer (the send whose body begins with ANSWER) went out.
synced_before_answer() {
  tail -n "+$(($1 + 1))" "$work/trace" | awk -v answer="iov_base=\"$2" '
    index($0, answer) { found = 1; exit }
    /f(data)?sync\([0-9]+<[^>]*dns\.db-wal>/ { synced = 1 }
    END { if (!found) exit 2; exit !synced }'
}

for step in "register:/sj.php:127.0.0.1:##" "move:/fo.php:127.0.0.2:**"; do
  IFS=: read -r what path address answer <<<"$step"
  before=$(wc -l <"$work/trace")
  got=$(post "$path" "$address")
  [ "$got" = "$answer" ] || fail "$what: answered '$got', not '$answer'"
  # The answer has been sent by now (curl read it), so it and every sync before it are in the trace.
  synced_before_answer "$before" "$answer" || fail "$what: answered before the log was synced"
done
echo "every change on the disk before its answer"
