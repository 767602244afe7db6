# Sourced (after scripts/servers.sh) by the tests that serve DNS the way the internet does: NSD as an
# authoritative server (a zone's primary from a zone file, or its secondary by transfer), and unbound
# as a recursive resolver that knows only the zones the test names. Each runs in the foreground of
# its own process, its files in a folder of the test's; stopped by stop_everything.

# answers ADDRESS PORT: a DNS server answers there (any status counts: it listens).
answers() { dig "@$1" -p "$2" +time=1 +tries=1 . SOA | grep -q "status: "; }

# start_nsd FOLDER ADDRESS PORT ZONE-CLAUSES: NSD on ADDRESS:PORT with the zones that ZONE-CLAUSES
# (the configuration's "zone:" clauses, zone files named relative to FOLDER) give it. Returns once it
# answers.
start_nsd() {
  local folder=$1 address=$2 port=$3 zones=$4
  mkdir -p "$folder"
  cat >"$folder/nsd.conf" <<CONF
server:
  ip-address: $address
  port: $port
  username: ""
  chroot: ""
  zonesdir: "$folder"
  database: ""
  pidfile: "$folder/nsd.pid"
  xfrdfile: "$folder/xfrd.state"
  xfrdir: "$folder"
  zonelistfile: "$folder/zone.list"
  logfile: "$folder/nsd.log"
  server-count: 1
  verbosity: 2
remote-control:
  control-enable: no
$zones
CONF
  nsd-checkconf "$folder/nsd.conf" || return 1
  nsd -d -c "$folder/nsd.conf" 2>>"$folder/nsd.log" &
  hw_pids+=("$!")
  wait_for 20 answers "$address" "$port" && return 0
  echo "NSD did not answer on $address:$port:"; tail -n 5 "$folder/nsd.log"; return 1
}

# start_unbound FOLDER ADDRESS STUB-ZONE STUB-ADDRESS: unbound resolving on ADDRESS:53 with no trust
# anchor, refusing every name outside STUB-ZONE: all it asks is STUB-ZONE's servers at STUB-ADDRESS
# and the servers they delegate to. Controlled through the socket FOLDER/control (unbound_control).
# Returns once it answers.
start_unbound() {
  local folder=$1 address=$2 zone=$3 stub=$4
  mkdir -p "$folder"
  cat >"$folder/unbound.conf" <<CONF
server:
  interface: $address
  port: 53
  access-control: 0.0.0.0/0 allow
  username: ""
  chroot: ""
  directory: "$folder"
  pidfile: "$folder/unbound.pid"
  logfile: ""
  use-syslog: no
  verbosity: 1
  num-threads: 1
  module-config: "iterator"
  local-zone: "." refuse
  local-zone: "$zone" transparent
stub-zone:
  name: "$zone"
  stub-addr: $stub
remote-control:
  control-enable: yes
  control-interface: $folder/control
  control-use-cert: no
CONF
  unbound-checkconf "$folder/unbound.conf" >/dev/null || return 1
  unbound -d -c "$folder/unbound.conf" 2>>"$folder/unbound.log" &
  hw_pids+=("$!")
  hw_unbound_config=$folder/unbound.conf
  wait_for 20 answers "$address" 53 && return 0
  echo "unbound did not answer on $address:"; tail -n 5 "$folder/unbound.log"; return 1
}

# unbound_control COMMAND...: unbound-control of the resolver start_unbound started.
unbound_control() { unbound-control -c "$hw_unbound_config" "$@"; }
