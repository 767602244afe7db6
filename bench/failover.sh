#!/usr/bin/env bash
# The service through the loss of one part, under a steady load of the client's posts through HAProxy
# (tests/process/ack_load.py: 200 requests a second from 400 clients, mostly checks, each answer
# kept). Each case on a deployment of its own as the README describes it: a Patroni cluster (three
# etcd members, two PostgreSQL nodes, synchronous mode), two instances on a libpq string naming both
# nodes (read-write), HAProxy checking /ready, PowerDNS reading the standby; the fault comes after 10 s
# of steady checks. For each: the requests that failed, the seconds until every answer was right
# again, and the acknowledged changes lost (in the database and in PowerDNS's answers).
#   (a) the primary's loss: SIGKILL of the leader's Patroni and postmaster, Patroni's failover
#   (b) one instance's database connections ended (pg_terminate_backend by application_name)
#   (c) one instance's loss: SIGKILL
#   bench/failover.sh [BUILD-DIR]     the service of that build (default: a Release build, build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then
  build=$1
else
  source bench/build.sh
  bench_build hostwarden-service
fi
source scripts/servers.sh
source tests/process/load.sh
root=$(mktemp -d /tmp/hostwarden-failover-XXXXXX)
chmod 755 "$root"
trap 'stop_everything; rm -rf "$root"' EXIT

# begin_case NAME: the deployment in a folder of its own (work), and the load under way for 10 s.
begin_case() {
  work=$root/$1
  mkdir -p "$work"
  chmod 755 "$work"
  start_patroni_cluster "$work/cluster" || fail "the Patroni cluster did not start"
  leader=$(patroni_leader)
  standby=$((1 - leader))
  local instance
  for instance in first second; do
    start_instance "$build" "$work" "$instance" "$hw_patroni_database application_name=$instance" ||
      fail "the $instance instance did not start"
  done
  start_haproxy "$work" "${hw_instance_port[first]}" "${hw_instance_port[second]}" || fail "HAProxy did not start"
  start_pdns_on_postgresql "$work" "$work/cluster/run,$work/cluster/run" \
    "${hw_patroni_pg[$standby]},${hw_patroni_pg[$leader]}" target_session_attrs=prefer-standby ||
    fail "PowerDNS did not start"
  start_load "$work" "http://127.0.0.1:$hw_proxy_port" --rate 200 --threads 8 --accounts 400
  # Half the accounts registered (Argon2 each), then 10 s of checks: memory holds what it would.
  load_answered "$work" 2000 120 || fail "the load was not answered"
}

# end_case VERIFY-OPTIONS...: once every answer has been right for 5 s, the load's figures.
end_case() {
  load_answered "$work" 1000 120 || fail "the answers did not come back"
  stop_load
  verify_load "$work" "$hw_patroni_database" "$@" | grep -v "^  failed:" || true
  stop_everything
}

seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.1f", b - a}'; }

echo "failover: $(date -u +%Y-%m-%d), $(nproc) cores ($(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -n 1))"
echo "  PostgreSQL $("$hw_pg_bin/postgres" --version | awk '{print $3}'), $(patroni --version), etcd $(etcd --version | awk 'NR == 1 {print $3}'), HAProxy $(haproxy -v | awk 'NR == 1 {print $3}'), build $build"
echo "  Patroni ttl 10 s, loop_wait 2 s, retry_timeout 4 s, synchronous_mode; HAProxy check inter 1s fall 2 rise 2"

echo "(a) the primary's loss"
begin_case primary
killed=$(date +%s.%N)
mark "$work" "the leader killed"
kill_patroni_node "$leader" || fail "the leader could not be killed"
is_leader() { [ "$(patroni_leader)" = "$standby" ]; }
wait_for 60 is_leader || fail "the standby was not promoted"
promoted=$(date +%s.%N)
mark "$work" "the standby promoted"
echo "the standby promoted $(seconds_between "$killed" "$promoted") s after the kill"
end_case

echo "(b) one instance's connections ended"
begin_case backends
mark "$work" "the first instance's connections ended"
ended=$(patroni_psql "$leader" -c \
  "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE application_name = 'first'")
echo "connections ended: $ended"
end_case

echo "(c) one instance's loss"
begin_case instance
mark "$work" "the first instance killed"
kill_child "${hw_instance_pid[first]}"
mark "$work" "the kill returned"
end_case --spare-in-flight "the first instance killed"
