# Sourced by the scripts that start servers of their own (the run command, the desktop, topology and
# fault tests, the service's benchmarks): the reference service, PowerDNS, PostgreSQL clusters (plain,
# or under Patroni with etcd), HAProxy, and the helpers to wait for them and stop them. Everything
# started here is recorded in hw_pids (or, for a fast teardown, hw_kill_at_once) and stopped by
# stop_everything (the callers trap it on exit).

hw_pids=()
hw_dns_port=
hw_service_port=

# PostgreSQL clusters of the caller's own, run as the postgres user when the caller is root.
hw_clusters=()
hw_pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
hw_as_pg=()
[ "$(id -u)" -eq 0 ] && hw_as_pg=(runuser -u postgres --)
# The same for a server started in the background: setpriv becomes the program, so $! is its pid.
hw_exec_as_pg=()
[ "$(id -u)" -eq 0 ] && hw_exec_as_pg=(setpriv --reuid=postgres --regid=postgres --init-groups)
# What a fast teardown kills at once (etcd members, Patroni), and the data folders whose postmasters
# it ends with SIGQUIT (Patroni starts them apart from itself). A gentle stop takes 8-18 s: a
# synchronous standby waits for its primary, and the last etcd members for their lost peers.
hw_kill_at_once=()
hw_postmasters=()

# start_cluster FOLDER PORT [PRIMARY]: a cluster in FOLDER/data with a role hostwarden, listening
# only on a socket in FOLDER (named by PORT); made from a base backup of PRIMARY (folder:port), as
# its streaming replica, when one is given. Stopped by stop_everything.
start_cluster() {
  local folder=$1 port=$2 primary=${3:-}
  mkdir -p "$folder"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$folder"
  if [ -z "$primary" ]; then
    "${hw_as_pg[@]}" "$hw_pg_bin/initdb" -D "$folder/data" -A trust -U hostwarden >/dev/null
  else
    "${hw_as_pg[@]}" "$hw_pg_bin/pg_basebackup" -h "${primary%:*}" -p "${primary#*:}" -U hostwarden -D "$folder/data" \
      -R -X stream -c fast
  fi
  run_cluster "$folder" "$port"
  hw_clusters+=("$folder/data")
}

# run_cluster FOLDER PORT: starts the cluster that start_cluster made there (again, after
# stop_cluster).
run_cluster() {
  "${hw_as_pg[@]}" "$hw_pg_bin/pg_ctl" -D "$1/data" -l "$1/server.log" -w -o "-k $1 -p $2 -c listen_addresses=''" \
    start >/dev/null
}

# stop_cluster FOLDER: a fast shutdown of that cluster (its sessions ended, nothing lost).
stop_cluster() { "${hw_as_pg[@]}" "$hw_pg_bin/pg_ctl" -D "$1/data" -w -m fast stop >/dev/null; }

# start_database FOLDER: a cluster as start_cluster makes it, with a database hostwarden; its port
# in hw_database_port, the connection string in hw_database.
start_database() {
  hw_database_port=$(free_port)
  start_cluster "$1" "$hw_database_port"
  "${hw_as_pg[@]}" "$hw_pg_bin/createdb" -h "$1" -p "$hw_database_port" -U hostwarden hostwarden
  hw_database="host=$1 port=$hw_database_port user=hostwarden dbname=hostwarden"
}

# free_port: a port on the loopback, free for TCP and UDP alike, below the ephemeral range (32768 and
# up) where other programs' outgoing connections would take it before its server listens there.
free_port() {
  python3 -c '
import random, socket
while True:
    port = random.randrange(20000, 32000)
    try:
        for kind in (socket.SOCK_DGRAM, socket.SOCK_STREAM):
            with socket.socket(socket.AF_INET, kind) as s:
                s.bind(("127.0.0.1", port))
    except OSError:
        continue
    print(port)
    break
'
}

# start_service BUILD-DIR FOLDER PORT [service options...]: the reference service on 127.0.0.1:PORT
# (0: any free port) with its SQLite database in FOLDER, and PowerDNS on a free port reading it.
start_service() {
  local build=$1 folder=$2 port=$3
  shift 3
  rm -f "$folder/service.port"
  "$build/service/hostwarden-service" --listen "127.0.0.1:$port" --port-file "$folder/service.port" \
    --metrics-listen 127.0.0.1:0 \
    --database "sqlite:$folder/dns.db" --builds "$folder/builds" "$@" 2>>"$folder/service.log" &
  hw_pids+=($!)
  wait_for 10 test -s "$folder/service.port" || { echo "the service did not start:"; tail -n 5 "$folder/service.log"; return 1; }
  hw_service_port=$(cat "$folder/service.port")
  wait_for 30 curl -sf "http://127.0.0.1:$hw_service_port/ready" ||
    { echo "the service did not become ready:"; tail -n 5 "$folder/service.log"; return 1; }
  start_pdns "$folder" --launch=gsqlite3 --gsqlite3-database="$folder/dns.db"
}

# start_instance BUILD-DIR FOLDER NAME DATABASE [service options...]: an instance of the service on a
# free loopback port (hw_instance_port[NAME], its pid hw_instance_pid[NAME]) behind a proxy at
# 127.0.0.1, with the key file FOLDER/service.key that all instances share; its log FOLDER/NAME.log.
# Returns once it is ready. (Start the first alone: it makes the tables and the key.)
declare -gA hw_instance_port=() hw_instance_pid=()
start_instance() {
  local build=$1 folder=$2 name=$3 database=$4
  shift 4
  rm -f "$folder/$name.port"
  "$build/service/hostwarden-service" --listen 127.0.0.1:0 --port-file "$folder/$name.port" --metrics-listen none \
    --database "$database" --key-file "$folder/service.key" --trusted-proxy 127.0.0.1 "$@" 2>>"$folder/$name.log" &
  hw_pids+=($!)
  hw_instance_pid[$name]=$!
  wait_for 30 test -s "$folder/$name.port" || { echo "the $name instance did not start:"; tail -n 5 "$folder/$name.log"; return 1; }
  hw_instance_port[$name]=$(cat "$folder/$name.port")
  wait_for 30 curl -sf "http://127.0.0.1:${hw_instance_port[$name]}/ready" && return 0
  echo "the $name instance did not become ready:"; tail -n 5 "$folder/$name.log"; return 1
}

# start_haproxy FOLDER BACKEND-PORT...: HAProxy as haproxy_config writes it, on a free port
# (hw_proxy_port), its log FOLDER/haproxy.log.
start_haproxy() {
  local folder=$1
  shift
  hw_proxy_port=$(free_port)
  haproxy_config "$folder/haproxy.cfg" "$hw_proxy_port" "$@"
  haproxy -f "$folder/haproxy.cfg" -db >"$folder/haproxy.log" 2>&1 &
  hw_pids+=($!)
  wait_for 30 bash -c "exec 3<>/dev/tcp/127.0.0.1/$hw_proxy_port" && return 0
  echo "HAProxy did not start:"; tail -n 5 "$folder/haproxy.log"; return 1
}

# client_envelope NAME PASSWORD MACHINE: the client's form body for that account and machine.
client_envelope() {
  python3 - "$@" <<'PY'
import base64, sys
plain = ("GDS\r\n%s\r\n%s\r\n%s" % tuple(sys.argv[1:4])).encode() + b"\0"
shifted = bytes((byte + i + 5) & 0xFF for i, byte in enumerate(plain))
print("a=" + base64.b64encode(base64.b64encode(shifted)).decode())
PY
}

pdns_answers() { [[ "$(ask_dns hostwarden.test SOA)" == *hostmaster* ]]; }

# start_pdns FOLDER BACKEND-OPTIONS...: PowerDNS on a free loopback port (hw_dns_port) reading the
# records from that backend, with every cache off so that a change shows at once; its files in
# FOLDER/pdns.
start_pdns() {
  local folder=$1
  shift
  hw_dns_port=$(free_port)
  mkdir -p "$folder/pdns"
  /usr/sbin/pdns_server --config-dir="$folder/pdns" --socket-dir="$folder/pdns" "$@" \
    --local-address=127.0.0.1 --local-port="$hw_dns_port" \
    --guardian=no --daemon=no --write-pid=no --security-poll-suffix= --cache-ttl=0 --query-cache-ttl=0 \
    --negquery-cache-ttl=0 --zone-cache-refresh-interval=0 >"$folder/pdns.log" 2>&1 &
  hw_pids+=($!)
  wait_for 10 pdns_answers && return 0
  echo "PowerDNS did not answer:"; tail -n 5 "$folder/pdns.log"; return 1
}

# start_pdns_on_postgresql FOLDER HOST PORT [LIBPQ-PARAMETERS]: PowerDNS (start_pdns) reading the
# records as the role hostwarden from that server; HOST and PORT may name several, comma-separated.
start_pdns_on_postgresql() {
  start_pdns "$1" --launch=gpgsql --gpgsql-host="$2" --gpgsql-port="$3" --gpgsql-user=hostwarden \
    --gpgsql-dbname=hostwarden --gpgsql-extra-connection-parameters="${4:-}"
}

# ask_dns NAME [TYPE]: PowerDNS's short answer, or NXDOMAIN.
ask_dns() {
  local answer
  answer=$(dig @127.0.0.1 -p "$hw_dns_port" +time=2 +tries=1 "$1" "${2:-A}")
  if grep -q "status: NXDOMAIN" <<<"$answer"; then echo NXDOMAIN; return; fi
  dig @127.0.0.1 -p "$hw_dns_port" +time=2 +tries=1 +short "$1" "${2:-A}"
}

stop_everything() {
  local pid cluster
  stop_patroni_clusters
  for cluster in "${hw_clusters[@]}"; do
    "${hw_as_pg[@]}" "$hw_pg_bin/pg_ctl" -D "$cluster" -m immediate stop >/dev/null 2>&1 || true
  done
  hw_clusters=()
  for pid in "${hw_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # A part that has not ended 5 s after TERM (xfce4-panel may not) is killed.
  for pid in "${hw_pids[@]}"; do
    for _ in $(seq 1 50); do running "$pid" || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  hw_pids=()
}

# kill_child PID [SIGNAL]: SIGKILL (or SIGNAL) of a server started here, waited for (so that the shell
# does not report it later), and no longer named for the teardown, as the system may hand its pid out
# again.
kill_child() {
  local pid kept=()
  kill -"${2:-KILL}" "$1"
  wait "$1" 2>/dev/null || true
  for pid in "${hw_pids[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
  hw_pids=("${kept[@]}")
  kept=()
  for pid in "${hw_kill_at_once[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
  hw_kill_at_once=("${kept[@]}")
}

# running PID: the process exists and has not ended (a child that ended but was not waited for has).
running() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) && [ "${state:0:1}" != Z ]
}

# wait_for SECONDS COMMAND...: runs the command until it succeeds, for at most that long.
wait_for() {
  local seconds=$1 tries
  shift
  for tries in $(seq 1 $((seconds * 10))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}


# haproxy_config FILE PORT BACKEND-PORT...: HAProxy on 127.0.0.1:PORT in front of service instances on
# those loopback ports, in turn, naming each client to them in X-Forwarded-For (the instances take it
# from the proxy's address, --trusted-proxy 127.0.0.1).
haproxy_config() {
  local file=$1 port=$2 backend n=0
  shift 2
  {
    printf 'global\n  maxconn 4000\n  nbthread %s\n' "$(nproc)"
    printf 'defaults\n  mode http\n  timeout connect 5s\n  timeout client 30s\n  timeout server 30s\n'
    printf '  option forwardfor\n  http-reuse always\n'
    printf 'frontend checks\n  bind 127.0.0.1:%s\n  default_backend services\n' "$port"
    printf 'backend services\n  balance roundrobin\n'
    # Health checks on /ready take an instance out while it cannot answer from the database (2 failed
    # checks a second apart) and back once it can (2 good ones). A request that an instance took
    # down with it, or whose connection it refused before the checks noticed, goes to the other one:
    # a check is the same check again, and the same registration again is answered as the first.
    printf '  option httpchk GET /ready\n  retries 3\n  option redispatch 1\n'
    printf '  retry-on conn-failure empty-response response-timeout\n'
    for backend in "$@"; do
      printf '  server instance%s 127.0.0.1:%s check inter 1s fall 2 rise 2\n' $((n += 1)) "$backend"
    done
  } >"$file"
}

# start_etcd FOLDER: three etcd members on loopback ports, their data in FOLDER/etcdN; hw_etcd_hosts
# names their client addresses (host:port,...).
start_etcd() {
  local folder=$1 i cluster= peer=() client=()
  for i in 0 1 2; do peer+=("$(free_port)") client+=("$(free_port)"); done
  for i in 0 1 2; do cluster+="${cluster:+,}e$i=http://127.0.0.1:${peer[$i]}"; done
  for i in 0 1 2; do
    "${hw_exec_as_pg[@]}" /usr/bin/etcd --name "e$i" --data-dir "$folder/etcd$i" \
      --listen-client-urls "http://127.0.0.1:${client[$i]}" --advertise-client-urls "http://127.0.0.1:${client[$i]}" \
      --listen-peer-urls "http://127.0.0.1:${peer[$i]}" --initial-advertise-peer-urls "http://127.0.0.1:${peer[$i]}" \
      --initial-cluster "$cluster" --initial-cluster-token hostwarden --initial-cluster-state new \
      --heartbeat-interval 100 --election-timeout 1000 --logger zap --log-outputs stderr --log-level warn \
      2>"$folder/etcd$i.log" &
    hw_kill_at_once+=($!)
  done
  hw_etcd_hosts=$(printf '127.0.0.1:%s,' "${client[@]}")
  hw_etcd_hosts=${hw_etcd_hosts%,}
  wait_for 20 etcd_settled && return 0
  echo "etcd did not start:"; tail -n 5 "$folder"/etcd*.log; return 1
}

# etcd_settled: every member answers, and the cluster's version is agreed (until then it says 3.0.0,
# and Patroni, which reads it once, would speak an API that etcd 3.4 no longer serves).
etcd_settled() {
  local host
  for host in ${hw_etcd_hosts//,/ }; do
    [[ "$(curl -sf --max-time 2 "http://$host/version")" == *'"etcdcluster":"3.'[1-9]* ]] || return 1
  done
}

# A Patroni cluster of the caller's (start_patroni_cluster): its folder, each node's Patroni pid,
# REST port and PostgreSQL port, and the service's connection string, which names both nodes.
hw_patroni_folder=
hw_patroni_pids=()
hw_patroni_rest=()
hw_patroni_pg=()
hw_patroni_database=

# start_patroni_node NODE PASSWORD: node NODE (0 or 1) of the cluster, in hw_patroni_folder/nodeNODE.
# Patroni's timing: a leader that has not renewed its key for ttl (10 s) is replaced; each node looks
# every loop_wait (2 s); etcd and PostgreSQL calls are retried for retry_timeout (4 s). Patroni asks
# for loop_wait + 2 * retry_timeout <= ttl. Synchronous mode: a commit waits for the standby, so a
# failover loses nothing committed, and Patroni promotes only that standby.
start_patroni_node() {
  local node=$1 password=$2 folder=$hw_patroni_folder
  mkdir -p "$folder/node$node"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$folder/node$node"
  cat >"$folder/node$node.yml" <<YAML
scope: hostwarden
namespace: /hostwarden/
name: node$node
restapi: {listen: 127.0.0.1:${hw_patroni_rest[$node]}, connect_address: 127.0.0.1:${hw_patroni_rest[$node]}}
etcd3: {hosts: "$hw_etcd_hosts"}
bootstrap:
  dcs:
    ttl: 10
    loop_wait: 2
    retry_timeout: 4
    maximum_lag_on_failover: 1048576
    synchronous_mode: true
    postgresql:
      use_pg_rewind: true
      use_slots: true
      parameters: {max_connections: 40, shared_buffers: 16MB, max_wal_size: 128MB, min_wal_size: 32MB, wal_keep_size: 64MB}
  initdb: [{encoding: UTF8}, data-checksums]
postgresql:
  listen: 127.0.0.1:${hw_patroni_pg[$node]}
  connect_address: 127.0.0.1:${hw_patroni_pg[$node]}
  use_unix_socket: true
  data_dir: $folder/node$node/data
  bin_dir: $hw_pg_bin
  pgpass: $folder/node$node/pgpass
  authentication:
    superuser: {username: postgres, password: "$password"}
    replication: {username: replicator, password: "$password"}
  parameters: {unix_socket_directories: "$folder/run"}
  pg_hba:
  - local all all trust
  - local replication all trust
  - host all all 127.0.0.1/32 scram-sha-256
  - host replication replicator 127.0.0.1/32 scram-sha-256
watchdog: {mode: "off"}
YAML
  "${hw_exec_as_pg[@]}" env -i -C "$folder" PATH=/usr/bin:/bin HOME="$folder" /usr/bin/patroni "$folder/node$node.yml" \
    >"$folder/node$node.log" 2>&1 &
  hw_patroni_pids[$node]=$!
  hw_kill_at_once+=($!)
  hw_postmasters+=("$folder/node$node/data")
}

# start_patroni_cluster FOLDER: three etcd members and two Patroni nodes on loopback, all in FOLDER,
# with a leader, its synchronous standby, and a role and database hostwarden; the service reaches
# them on the local socket (trust: only the socket folder's owner, and root, can reach it). Stopped
# by stop_everything.
start_patroni_cluster() {
  local folder=$1 node leader password
  hw_patroni_folder=$folder
  mkdir -p "$folder/run"
  chmod 700 "$folder/run"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$folder" "$folder/run"
  start_etcd "$folder" || return 1
  password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  for node in 0 1; do hw_patroni_rest[$node]=$(free_port) hw_patroni_pg[$node]=$(free_port); done
  for node in 0 1; do start_patroni_node "$node" "$password"; done
  wait_for 60 patroni_leader || { echo "no Patroni node became the leader:"; tail -n 5 "$folder"/node*.log; return 1; }
  leader=$(patroni_leader)
  patroni_psql "$leader" -c "CREATE ROLE hostwarden LOGIN" -c "CREATE DATABASE hostwarden OWNER hostwarden" >/dev/null
  wait_for 60 patroni_sync_standby || { echo "no synchronous standby:"; tail -n 5 "$folder"/node*.log; return 1; }
  hw_patroni_database="host=$folder/run,$folder/run port=${hw_patroni_pg[0]},${hw_patroni_pg[1]}"
  hw_patroni_database+=" user=hostwarden dbname=hostwarden target_session_attrs=read-write"
}

# patroni_leader: the node (0 or 1) that Patroni's REST API names the primary.
patroni_leader() {
  local node
  for node in 0 1; do
    curl -sf -o /dev/null --max-time 2 "http://127.0.0.1:${hw_patroni_rest[$node]}/primary" && echo "$node" && return 0
  done
  return 1
}

# patroni_psql NODE PSQL-ARGUMENTS...: psql as the superuser on that node's socket.
patroni_psql() {
  local node=$1
  shift
  "$hw_pg_bin/psql" -X -At -h "$hw_patroni_folder/run" -p "${hw_patroni_pg[$node]}" -U postgres -d postgres "$@"
}

# patroni_sync_standby: the leader has a synchronous standby. (Patroni 3.0 names a healthy standby's
# state "running", so the leader's pg_stat_replication says it.)
patroni_sync_standby() {
  local leader
  leader=$(patroni_leader) &&
    [ "$(patroni_psql "$leader" -c "SELECT count(*) FROM pg_stat_replication WHERE sync_state = 'sync'")" = 1 ]
}

# postmaster_of DATA-FOLDER: the pid of the postmaster running on that folder, if one is.
postmaster_of() {
  local pid
  pid=$(head -n 1 "$1/postmaster.pid" 2>/dev/null) && [[ "$(ps -o args= -p "$pid" 2>/dev/null)" == *"$1"* ]] &&
    echo "$pid"
}
postmaster_gone() { ! postmaster_of "$1" >/dev/null; }

# kill_patroni_node NODE: the node's machine lost, as far as the others can tell: SIGKILL of its
# Patroni and its postmaster.
kill_patroni_node() {
  local postmaster
  postmaster=$(postmaster_of "$hw_patroni_folder/node$1/data") || { echo "node $1 runs no PostgreSQL"; return 1; }
  kill_child "${hw_patroni_pids[$1]}"  # first, so that it starts no postmaster again
  kill -KILL "$postmaster"
}

# The fast teardown of what start_etcd and start_patroni_cluster started: Patroni first, so that it
# starts no postmaster again.
stop_patroni_clusters() {
  local pid data
  for pid in "${hw_kill_at_once[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${hw_kill_at_once[@]}"; do wait "$pid" 2>/dev/null || true; done
  for data in "${hw_postmasters[@]}"; do
    if pid=$(postmaster_of "$data"); then kill -QUIT "$pid"; fi
  done
  for data in "${hw_postmasters[@]}"; do
    wait_for 10 postmaster_gone "$data" || echo "the postmaster on $data did not end"
  done
  hw_kill_at_once=() hw_postmasters=() hw_patroni_pids=()
}
