#!/usr/bin/env bash
# One of two service instances killed (SIGKILL) behind HAProxy as scripts/servers.sh configures it,
# under a steady load of the client's posts: no request sent after the kill fails, as HAProxy sends
# what the killed instance refused, or closed without an answer, to the other one; and every change
# answered as done is in the database and in PowerDNS's answers.
#   instance_loss_test.sh BUILD-DIR SOURCE-DIR
set -euo pipefail
build=$1
source "$2/scripts/servers.sh"
source "$2/tests/process/load.sh"
begin_test instance-loss

start_database "$work/database"
for instance in first second; do
  start_instance "$build" "$work" "$instance" "$hw_database" || fail "the $instance instance did not start"
done
start_haproxy "$work" "${hw_instance_port[first]}" "${hw_instance_port[second]}" || fail "HAProxy did not start"
start_pdns_on_postgresql "$work" "$work/database" "$hw_database_port" || fail "PowerDNS did not start"

start_steady_load "$work" "http://127.0.0.1:$hw_proxy_port" || fail "the load was not answered"
mark "$work" "the first instance killed"
kill_child "${hw_instance_pid[first]}"
mark "$work" "the kill returned"
# Twice the time HAProxy's checks take to find the instance gone, at the load's 150 requests a second.
load_answered "$work" 600 30 || fail "the load was not answered after the kill"
stop_load
# HAProxy 2.6 does not send again a request whose connection was reset before the answer's head (one
# that the killed instance had not read yet: accepted, or waiting to be, in its last milliseconds),
# which gets 502, nor one that it had sent on a kept connection, whose client connection it closes
# without an answer (for the client to send it again). Those under way at the kill are spared; every
# other request must be answered right.
verify_load "$work" "$hw_database" --max-failed 0 --spare-in-flight "the first instance killed" ||
  fail "the instance's loss was seen by the clients"
echo "instance loss: all checks passed"
