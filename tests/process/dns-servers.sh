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

# pdns_primary_config FOLDER CONFIG ADDRESS DATABASE SECONDARY: FOLDER/pdns.conf, the packaged CONFIG
# for PowerDNS on ADDRESS:53 serving the SQLite DATABASE, its lines for secondaries taken up: zones of
# the kind primary send SECONDARY a NOTIFY within a second of each change of their serial (from
# ADDRESS, where SECONDARY lets them in), and SECONDARY may transfer them. pdnsutil and
# start_pdns_primary read it.
pdns_primary_config() {
  local folder=$1 config=$2 address=$3 database=$4 secondary=$5
  mkdir -p "$folder"
  sed -e 's/^#\(primary\|xfr-cycle-interval\)=/\1=/' -e "s/^#\(allow-axfr-ips\|also-notify\)=.*/\1=$secondary/" \
    -e "s|^gsqlite3-database=.*|gsqlite3-database=$database|" -e "s|^local-address=.*|local-address=$address|" \
    "$config" >"$folder/pdns.conf"
  echo "query-local-address=$address" >>"$folder/pdns.conf"
  grep -qx "primary=yes" "$folder/pdns.conf" || { echo "$config has no line for secondaries"; return 1; }
}

# start_pdns_primary FOLDER ADDRESS: PowerDNS as pdns_primary_config configured it in FOLDER, run as
# the package's unit runs it. Returns once it answers; its pid in hw_pdns_primary_pid.
start_pdns_primary() {
  /usr/sbin/pdns_server --config-dir="$1" --socket-dir="$1" --guardian=no --daemon=no --write-pid=no \
    >"$1/pdns.log" 2>&1 &
  hw_pids+=("$!")
  hw_pdns_primary_pid=$!
  wait_for 20 answers "$2" 53 && return 0
  echo "PowerDNS did not answer on $2:"; tail -n 5 "$1/pdns.log"; return 1
}

# pdns_zone_tool FOLDER ARGUMENTS...: pdnsutil on the zones of the PowerDNS configured in FOLDER.
pdns_zone_tool() { pdnsutil --config-dir="$1" "${@:2}" >/dev/null; }
