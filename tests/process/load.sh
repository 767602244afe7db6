# Sourced after scripts/servers.sh by the tests and benchmarks that put the service through a fault
# under a steady load of the client's posts (ack_load.py beside this file): the load, the marks of
# what happened when, and the check that no change answered as done was lost.
hw_load_program="$(dirname "${BASH_SOURCE[0]}")/ack_load.py"
hw_load_pid=

# begin_test NAME: the test's folder (work), stopped and removed at exit. The instances hash
# passwords at the lowest cost, so that the load's registrations take milliseconds, not Argon2's.
begin_test() {
  export HOSTWARDEN_TEST_FAST_HASH=1
  work=$(mktemp -d "/tmp/hostwarden-$1-XXXXXX")
  chmod 755 "$work"
  trap 'stop_everything; rm -rf "$work"' EXIT
}

# fail MESSAGE: ends the test, with the end of each log.
fail() {
  local log
  echo "FAILED: $*"
  for log in "$work"/*.log "$work"/*/*.log; do [ -f "$log" ] && echo "--- $log" && tail -n 15 "$log"; done
  exit 1
}

# start_load FOLDER URL [ack_load.py run options...]: the load, its answers in FOLDER/load.jsonl.
start_load() {
  local folder=$1 url=$2
  shift 2
  : >"$folder/load.jsonl"
  python3 "$hw_load_program" run "$url" "$folder/load.jsonl" "$@" 2>>"$folder/load.log" &
  hw_load_pid=$!
  hw_pids+=($!)
}

# start_steady_load FOLDER URL: the load, once it is under way: its first accounts registered and 300
# answers right in a row.
start_steady_load() {
  start_load "$1" "$2"
  load_answered "$1" 300 60
}

# stop_load: ends the load; its requests under way are answered first.
stop_load() {
  kill -TERM "$hw_load_pid"
  wait "$hw_load_pid"
}

# mark FOLDER NAME: the time of an event, for the check's account of failures after each.
mark() { echo "$(date +%s.%N) $2" >>"$1/marks"; }

load_lines() { wc -l <"$1/load.jsonl"; }

# load_right_since FOLDER LINE COUNT: of the load's answers after LINE, the last COUNT (at least) were
# all right.
load_right_since() {
  local folder=$1 since=$2 count=$3
  [ "$(load_lines "$folder")" -ge $((since + count)) ] && ! tail -n "$count" "$folder/load.jsonl" | grep -q '"ack": false'
}

# load_answered FOLDER COUNT SECONDS: the load gets COUNT more answers right within SECONDS (its 150
# requests a second, with a second's worth of answers taken as "answering again").
load_answered() {
  local folder=$1 count=$2 seconds=$3
  wait_for "$seconds" load_right_since "$folder" "$(load_lines "$folder")" "$count"
}

# verify_load FOLDER DATABASE [ack_load.py verify options...]: every change the load was answered as
# done is in DATABASE's records and in PowerDNS's answers (on hw_dns_port).
verify_load() {
  local folder=$1 database=$2
  shift 2
  python3 "$hw_load_program" verify "$folder/load.jsonl" --psql "$hw_pg_bin/psql" --database "$database" \
    --dns-port "$hw_dns_port" --marks "$folder/marks" "$@"
}
