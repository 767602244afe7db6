#!/usr/bin/env bash
# The service's PostgreSQL server restarted, then stopped for 30 s and started again, under a steady
# load of the client's posts (one instance, asked directly; PowerDNS on the same server): the instance
# is never restarted and answers right again after each, and every change answered as done is in the
# database and in PowerDNS's answers afterwards.
#   database_restart_test.sh BUILD-DIR SOURCE-DIR
set -euo pipefail
build=$1
source "$2/scripts/servers.sh"
source "$2/tests/process/load.sh"
begin_test database-restart

start_database "$work/database"
start_instance "$build" "$work" instance "$hw_database" || fail "the instance did not start"
start_pdns_on_postgresql "$work" "$work/database" "$hw_database_port" || fail "PowerDNS did not start"
start_steady_load "$work" "http://127.0.0.1:${hw_instance_port[instance]}" || fail "the load was not answered"

mark "$work" "the server restarted"
stop_cluster "$work/database"
run_cluster "$work/database" "$hw_database_port"
load_answered "$work" 300 30 || fail "the instance did not answer again after the restart"

mark "$work" "the server stopped"
stop_cluster "$work/database"
sleep 30  # the outage itself, longer than the pool's longest wait between attempts (3 s)
mark "$work" "the server started"
run_cluster "$work/database" "$hw_database_port"
load_answered "$work" 300 30 || fail "the instance did not answer again after 30 s without its server"

stop_load
running "${hw_instance_pid[instance]}" || fail "the instance ended"
verify_load "$work" "$hw_database" || fail "changes answered as done were lost"
echo "database restart: all checks passed"
