#!/usr/bin/env bash
# The living service end to end, every part real, in a network namespace of the test's own: NSD
# serves the parent zone and delegates the service's zone to PowerDNS (its primary, reading the
# service's database) and to a second NSD (its secondary, by transfer on NOTIFY); unbound resolves
# for everyone, knowing only the parent's server; pebble issues the service's certificate through
# certbot; the service runs on its real clock. The daemon, built and installed as a living package is
# (LIVING-BUILD-DIR, its build values read back from there), runs in a network namespace of its own
# behind a veth pair: it registers, checks, and checks again when its address changes. The name must
# resolve through unbound, from both authoritative servers, and with PowerDNS stopped.
#   living_service_test.sh BUILD-DIR SOURCE-DIR LIVING-BUILD-DIR
set -euo pipefail
build=$1 source=$2 living=$3
if [ -z "$living" ]; then
  # The test command builds one and promises it (HOSTWARDEN_TEST_REQUIRE_SERVERS=1).
  [ "${HOSTWARDEN_TEST_REQUIRE_SERVERS:-}" = 1 ] && { echo "FAILED: no living build given"; exit 1; }
  echo "skipped: no living build (-DHOSTWARDEN_TEST_LIVING_BUILD=FOLDER, made by scripts/build-living.sh)"
  exit 77
fi
if [ -z "${HOSTWARDEN_TEST_IN_NAMESPACE:-}" ]; then
  HOSTWARDEN_TEST_IN_NAMESPACE=1 exec "$source/tests/process/in-network-namespace.sh" bash "$0" "$@"
fi
source "$source/scripts/servers.sh"
source "$source/tests/process/dns-servers.sh"
source "$source/tests/process/acme-servers.sh"
work=$(mktemp -d)
trap 'stop_everything; rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*"
  for log in "$work"/daemon.log "$work"/service.log "$work"/pdns/pdns.log "$work"/secondary/nsd.log; do
    [ -e "$log" ] && { echo "--- $log"; tail -n 15 "$log"; }
  done
  exit 1
}
began=$SECONDS

# The living build's values: the service's https address, the zone of the names, the settings file.
cached() { sed -n "s/^$1:[A-Z]*=//p" "$living/CMakeCache.txt"; }
service_url=$(cached HOSTWARDEN_SERVICE_HOST)
zone=$(cached HOSTWARDEN_DOMAIN_SUFFIX) zone=${zone#.}
parent=${zone#*.}
host=${service_url#https://} service_port=443
[ "$host" != "$service_url" ] || fail "the living build's service address $service_url is no https address"
if [[ "$host" == *:* ]]; then service_port=${host##*:} host=${host%:*}; fi
[[ "$host" == *".$zone" ]] || fail "the living build's service host $host lies outside its zone $zone"
[ "$(cached HOSTWARDEN_CLOSING_DATE)" = none ] ||
  fail "the living build announces a closing: configure it with -DHOSTWARDEN_CLOSING_DATE=none"

# Servers on the namespace's loopback; the daemon's side of the veth pair has one address, then another.
parent_server=10.53.0.1 primary=10.53.0.2 secondary=10.53.0.3 resolver=10.53.0.4 service=10.53.0.5 acme=10.53.0.6
gateway=10.54.0.1 first_address=10.54.0.10 second_address=10.54.0.11
name=alice
fqdn=$name.$zone

# The daemon's network namespace (in_client runs a command there), joined to this one by a veth pair.
make_networks() {
  local address
  for address in $parent_server $primary $secondary $resolver $service $acme; do ip addr add "$address/32" dev lo; done
  unshare --net sleep infinity &
  hw_pids+=("$!")
  client_net=/proc/$!/ns/net
  wait_for 10 other_namespace || fail "the daemon's network namespace was not made"
  ip link add hw-server type veth peer name hw-client netns "$client_net"
  ip addr add "$gateway/24" dev hw-server
  ip link set hw-server up
  in_client ip link set hw-client up
  in_client ip addr add "$first_address/24" dev hw-client
  in_client ip route add default via "$gateway"
  # The address that stays takes over when the first goes (and the default route with it).
  in_client sysctl -qw net.ipv4.conf.hw-client.promote_secondaries=1
}
other_namespace() { [ "$(readlink "$client_net")" != "$(readlink /proc/self/ns/net)" ]; }
in_client() { nsenter --net="$client_net" "$@"; }

# Everyone in the namespace resolves through unbound; the daemon's settings folder is the test's,
# over the one its build names (/var/lib/hostwarden for a package). The mounts are the namespace's.
mount_resolver_and_settings() {
  local settings_folder
  echo "nameserver $resolver" >"$work/resolv.conf"
  mount --bind "$work/resolv.conf" /etc/resolv.conf
  settings_folder=$(dirname "$(cached HOSTWARDEN_SETTINGS_DB)")
  if [ -d "$settings_folder" ]; then
    mount -t tmpfs -o mode=0755 hostwarden-settings "$settings_folder"
    return
  fi
  [[ "$work" != "$(dirname "$settings_folder")"/* ]] || fail "the settings folder's parent holds the test's own"
  mount -t tmpfs -o mode=0755 hostwarden-settings "$(dirname "$settings_folder")"
  mkdir "$settings_folder"
}

# The parent zone delegates the service's zone to its primary and its secondary, with glue.
serve_parent_zone() {
  mkdir -p "$work/parent"
  cat >"$work/parent/parent.zone" <<ZONE
\$TTL 60
$parent. SOA ns.$parent. hostmaster.$parent. 1 3600 600 86400 60
$parent. NS ns.$parent.
ns.$parent. A $parent_server
$zone. NS ns1.$zone.
$zone. NS ns2.$zone.
ns1.$zone. A $primary
ns2.$zone. A $secondary
ZONE
  start_nsd "$work/parent" "$parent_server" 53 "$(printf 'zone:\n  name: %s.\n  zonefile: parent.zone' "$parent")" ||
    fail "no parent zone"
}

# The service's configuration: its zone with its two name servers and their glue, and LINES.
service_config() {
  printf 'metrics-listen = none\ndatabase = sqlite:%s\ndomain-suffix = .%s\nhostmaster = hostmaster@%s\n' \
    "$work/dns.db" "$zone" "$zone"
  printf 'nameserver = ns1.%s=%s\nnameserver = ns2.%s=%s\n' "$zone" "$primary" "$zone" "$secondary"
  printf '%s\n' "$@"
}
start_configured_service() {
  "$build/service/hostwarden-service" --config "$work/service.conf" 2>>"$work/service.log" &
  hw_pids+=("$!")
  echo $! >"$work/service.pid"
}

# The service's first start, as the package starts it before it has a certificate (plain HTTP),
# makes its zone with its name servers; PowerDNS serves it as its primary and NSD as its secondary.
serve_service_zone() {
  service_config "listen = $service:8080" >"$work/service.conf"
  start_configured_service
  wait_for 30 curl -sf "http://$service:8080/ready" || fail "the service's first start did not become ready"
  pdns_primary_config "$work/pdns" "$source/packaging/pdns.conf" "$primary" "$work/dns.db" "$secondary" ||
    fail "no PowerDNS configuration"
  # The operator's own: the zone sends NOTIFY, and the service's host name is in it.
  pdns_zone_tool "$work/pdns" set-kind "$zone" primary
  pdns_zone_tool "$work/pdns" add-record "$zone" "${host%".$zone"}" A 60 "$service"
  start_pdns_primary "$work/pdns" "$primary" || fail "PowerDNS did not start"
  # The secondary asks from its own address, where PowerDNS lets it transfer.
  start_nsd "$work/secondary" "$secondary" 53 "$(printf 'zone:\n  name: %s.\n  zonefile: %s.zone\n  %s\n  %s\n  %s' \
    "$zone" "$zone" "allow-notify: $primary NOKEY" "request-xfr: $primary NOKEY" "outgoing-interface: $secondary")" ||
    fail "no secondary"
}

# The certificate: pebble validates the service's name through unbound, fetching its HTTP-01 answer
# from certbot's listener on the service's address; the deploy hook places it (the configuration
# names the files first, as the packaged one says), and the service starts again serving it on its
# https port.
serve_https() {
  printf 'tls-cert = %s\ntls-key = %s\n' "$work/tls/fullchain.pem" "$work/tls/privkey.pem" >>"$work/service.conf"
  start_pebble "$work/pebble" "$acme" "$resolver:53" 80 || fail "no ACME authority"
  HOSTWARDEN_SERVICE_CONFIG=$work/service.conf HOSTWARDEN_SERVICE_PIDFILE=$work/service.pid \
    issue_certificate "$host" "$service" "$source/packaging/certbot-deploy-hook" || fail "no certificate"
  echo "certificate issued $((SECONDS - began)) s after the start"
  kill_child "$(cat "$work/service.pid")" TERM
  service_config "listen = $service:$service_port" "tls-cert = $work/tls/fullchain.pem" \
    "tls-key = $work/tls/privkey.pem" >"$work/service.conf"
  start_configured_service
  wait_for 30 curl -sf --cacert "$SSL_CERT_FILE" "$service_url/ready" || fail "the service does not answer at $service_url"
  [ "$(served_serial "$service" "$service_port" "$host")" = "$(serial_of "$(certificate_folder "$host")/cert.pem")" ] ||
    fail "the service does not serve the issued certificate"
}

# The daemon, installed from the living build into a root of the test's, registers and keeps running.
install_and_register() {
  local daemon
  DESTDIR="$work/root" cmake --install "$living" --component daemon >/dev/null
  daemon=$work/root$(cached CMAKE_INSTALL_PREFIX)/bin/hostwarden-daemon
  echo "secret1" | in_client "$daemon" register "$name" >"$work/register.out" 2>>"$work/daemon.log" ||
    fail "the registration failed: $(cat "$work/register.out")"
  grep -q "$fqdn now points to $first_address" "$work/register.out" || fail "the registration said: $(cat "$work/register.out")"
  # nsenter becomes the daemon, so that its pid is the daemon's (in_client would fork a shell).
  nsenter --net="$client_net" "$daemon" run --watch-address 2>>"$work/daemon.log" &
  hw_pids+=("$!")
}

resolved() { [ "$(dig "@$resolver" +short +time=2 +tries=1 "$1" A)" = "$2" ]; }
answers_with() { [ "$(dig "@$1" +short +norecurse +time=2 +tries=1 "$2" A)" = "$3" ]; }
checked_from() { grep -q "it now points to $1\.$" "$work/daemon.log"; }
stamp() { date +%s.%N; }
since() { awk -v from="$1" -v to="$(stamp)" 'BEGIN { printf "%.1f", to - from }'; }

make_networks
mount_resolver_and_settings
serve_parent_zone
serve_service_zone
start_unbound "$work/unbound" "$resolver" "$parent." "$parent_server" || fail "no resolver"
wait_for 30 resolved "$host" "$service" || fail "unbound does not resolve $host through the delegation"
[ "$(dig "@$secondary" +short +norecurse "$zone" NS | sort | xargs)" = "ns1.$zone. ns2.$zone." ] ||
  fail "the secondary names other servers of $zone: $(dig "@$secondary" +short "$zone" NS | xargs)"
echo "DNS up in $((SECONDS - began)) s"
export SSL_CERT_FILE=$work/pebble/root.pem  # pebble's root: OpenSSL's trust for the daemon and curl
serve_https
echo "service on https with pebble's certificate $((SECONDS - began)) s after the start"
install_and_register

# The daemon's first check, at its start, from the first address; the secondary follows, and the
# name resolves through unbound, there and in the daemon's namespace (the system's resolver).
wait_for 30 checked_from "$first_address" || fail "the daemon's first check was not answered"
checked_at=$(stamp)
wait_for 20 answers_with "$secondary" "$fqdn" "$first_address" || fail "the secondary did not take the registration"
echo "registered and checked; the secondary answered $(since "$checked_at") s after the check"
resolved "$fqdn" "$first_address" || fail "unbound does not resolve $fqdn"
cached_at=$(stamp)
ttl=$(dig "@$primary" +noall +answer "$fqdn" A | awk '{ print $2 }')
in_client getent ahostsv4 "$fqdn" | grep -q "^$first_address " || fail "the daemon's namespace does not resolve $fqdn"

# The daemon's address changes: it checks from the new one within seconds, the secondary follows
# within seconds of that check, and unbound answers the new address once the old one's TTL ends.
in_client ip addr add "$second_address/24" dev hw-client
in_client ip addr del "$first_address/24" dev hw-client
changed_at=$(stamp)
wait_for 30 checked_from "$second_address" || fail "the daemon did not check from its new address"
checked_at=$(stamp)
echo "the daemon checked $(since "$changed_at") s after its address changed"
wait_for 20 answers_with "$secondary" "$fqdn" "$second_address" || fail "the secondary did not follow the change"
echo "the secondary answered the new address $(since "$checked_at") s after the check"
for server in $primary $secondary; do
  answers_with "$server" "$fqdn" "$second_address" || fail "$server answers $(dig "@$server" +short "$fqdn" A)"
done
wait_for $((ttl + 10)) resolved "$fqdn" "$second_address" || fail "unbound kept the old address past its TTL"
# Within the TTL from when unbound cached it (at most our stamp), give or take its whole seconds and
# one poll on a loaded machine.
figure=$(since "$cached_at")
echo "unbound answered the new address $figure s after it cached the old one (TTL $ttl s)"
awk -v figure="$figure" -v ttl="$ttl" 'BEGIN { exit !(figure <= ttl + 3) }' || fail "unbound took longer than the TTL"

# PowerDNS stopped: unbound, its cache of the name emptied, gets the answer from the secondary.
kill_child "$hw_pdns_primary_pid" TERM
unbound_control flush "$fqdn" >/dev/null
wait_for 20 resolved "$fqdn" "$second_address" || fail "unbound does not resolve $fqdn with PowerDNS stopped"
echo "living service: all checks passed in $((SECONDS - began)) s"
