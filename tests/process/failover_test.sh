#!/usr/bin/env bash
# The primary's loss under a steady load of the client's posts. Two instances behind HAProxy reach
# the primary of a Patroni cluster (three etcd members, two PostgreSQL nodes in synchronous mode)
# through a libpq string that names both nodes with target_session_attrs=read-write; PowerDNS reads
# the synchronous standby (a string of its own, target_session_attrs=prefer-standby). The leader's
# Patroni and postmaster are killed (SIGKILL): the standby is promoted, both instances answer again
# without a restart, and no change answered as done is lost, in the new primary nor in PowerDNS's
# answers (from the same node, now the primary).
#   failover_test.sh BUILD-DIR SOURCE-DIR
set -euo pipefail
build=$1
source "$2/scripts/servers.sh"
source "$2/tests/process/load.sh"
begin_test failover

start_patroni_cluster "$work/cluster" || fail "the Patroni cluster did not start"
leader=$(patroni_leader)
standby=$((1 - leader))
for instance in first second; do
  start_instance "$build" "$work" "$instance" "$hw_patroni_database" || fail "the $instance instance did not start"
done
start_haproxy "$work" "${hw_instance_port[first]}" "${hw_instance_port[second]}" || fail "HAProxy did not start"
start_pdns_on_postgresql "$work" "$work/cluster/run,$work/cluster/run" \
  "${hw_patroni_pg[$standby]},${hw_patroni_pg[$leader]}" target_session_attrs=prefer-standby ||
  fail "PowerDNS did not start"

start_steady_load "$work" "http://127.0.0.1:$hw_proxy_port" || fail "the load was not answered"
mark "$work" "the leader killed"
kill_patroni_node "$leader" || fail "the leader could not be killed"
is_leader() { [ "$(patroni_leader)" = "$standby" ]; }
wait_for 60 is_leader || fail "the standby was not promoted"
mark "$work" "the standby promoted"
load_answered "$work" 300 60 || fail "the instances did not answer again after the promotion"
stop_load
for instance in first second; do
  running "${hw_instance_pid[$instance]}" || fail "the $instance instance ended"
done
verify_load "$work" "$hw_patroni_database" || fail "changes answered as done were lost"
echo "failover: all checks passed"
