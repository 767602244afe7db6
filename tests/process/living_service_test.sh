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

# Servers on the namespace's loopback; the daemon's side of the veth pair has one address, then another.
parent_server=10.53.0.1 primary=10.53.0.2 secondary=10.53.0.3 resolver=10.53.0.4 service=10.53.0.5 acme=10.53.0.6
gateway=10.54.0.1 first_address=10.54.0.10 second_address=10.54.0.11
for address in $parent_server $primary $secondary $resolver $service $acme; do ip addr add "$address/32" dev lo; done
unshare --net sleep infinity &
hw_pids+=("$!")
client_net=/proc/$!/ns/net
other_namespace() { [ "$(readlink "$client_net")" != "$(readlink /proc/self/ns/net)" ]; }
wait_for 10 other_namespace || fail "the daemon's network namespace was not made"
in_client() { nsenter --net="$client_net" "$@"; }
ip link add hw-server type veth peer name hw-client netns "$client_net"
ip addr add "$gateway/24" dev hw-server
ip link set hw-server up
in_client ip link set hw-client up
in_client ip addr add "$first_address/24" dev hw-client
in_client ip route add default via "$gateway"
# The address that stays takes over when the first goes (and the default route with it).
in_client sysctl -qw net.ipv4.conf.hw-client.promote_secondaries=1

# Everyone in the namespace resolves through unbound; the daemon's settings folder is the test's,
# over the one its build names (/var/lib/hostwarden for a package). The mounts are the namespace's.
echo "nameserver $resolver" >"$work/resolv.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf
settings_folder=$(dirname "$(cached HOSTWARDEN_SETTINGS_DB)")
if [ -d "$settings_folder" ]; then
  mount -t tmpfs -o mode=0755 hostwarden-settings "$settings_folder"
else
  [[ "$work" != "$(dirname "$settings_folder")"/* ]] || fail "the settings folder's parent holds the test's own"
  mount -t tmpfs -o mode=0755 hostwarden-settings "$(dirname "$settings_folder")"
  mkdir "$settings_folder"
fi

# The parent zone delegates the service's zone to its primary and its secondary, with glue.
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

# The service's first start, as the package starts it before it has a certificate (plain HTTP), makes
# its zone. Its name servers and their glue: a service with the options for them writes them itself;
# one without them made the zone with a name server of its own, and pdnsutil puts them in after it.
zone_settings=
if "$build/service/hostwarden-service" --help 2>&1 | grep -q -- --nameserver; then
  zone_settings=$(printf 'nameserver = ns1.%s=%s\nnameserver = ns2.%s=%s\nhostmaster = hostmaster@%s' \
    "$zone" "$primary" "$zone" "$secondary" "$parent")
fi
service_config() {
  printf 'metrics-listen = none\ndatabase = sqlite:%s\ndomain-suffix = .%s\n%s\n' "$work/dns.db" "$zone" "$zone_settings"
  printf '%s\n' "$@"
}
service_config "listen = $service:8080" >"$work/service.conf"
start_configured_service() {
  "$build/service/hostwarden-service" --config "$work/service.conf" 2>>"$work/service.log" &
  hw_pids+=("$!")
  echo $! >"$work/service.pid"
}
start_configured_service
wait_for 30 curl -sf "http://$service:8080/ready" || fail "the service's first start did not become ready"
pdns_primary_config "$work/pdns" "$source/packaging/pdns.conf" "$primary" "$work/dns.db" "$secondary" ||
  fail "no PowerDNS configuration"
if [ -z "$zone_settings" ]; then
  pdns_zone_tool "$work/pdns" replace-rrset "$zone" . NS 60 "ns1.$zone." "ns2.$zone."
  pdns_zone_tool "$work/pdns" add-record "$zone" ns1 A 60 "$primary"
  pdns_zone_tool "$work/pdns" add-record "$zone" ns2 A 60 "$secondary"
fi
# The operator's own: the zone sends NOTIFY, and the service's host name is in it.
pdns_zone_tool "$work/pdns" set-kind "$zone" primary
pdns_zone_tool "$work/pdns" add-record "$zone" "${host%".$zone"}" A 60 "$service"
start_pdns_primary "$work/pdns" "$primary" || fail "PowerDNS did not start"
# The secondary asks from its own address, where PowerDNS lets it transfer.
start_nsd "$work/secondary" "$secondary" 53 "$(printf 'zone:\n  name: %s.\n  zonefile: %s.zone\n  allow-notify: %s NOKEY\n  request-xfr: %s NOKEY\n  outgoing-interface: %s' \
  "$zone" "$zone" "$primary" "$primary" "$secondary")" || fail "no secondary"
start_unbound "$work/unbound" "$resolver" "$parent." "$parent_server" || fail "no resolver"
resolved() { [ "$(dig "@$resolver" +short +time=2 +tries=1 "$1" A)" = "$2" ]; }
wait_for 30 resolved "$host" "$service" || fail "unbound does not resolve $host through the delegation"
echo "DNS up in $((SECONDS - began)) s"

# The certificate: pebble validates the service's name through unbound, fetching its HTTP-01 answer
# from certbot's listener on the service's address; the deploy hook places it, and the service
# starts again serving it on its https port.
printf 'tls-cert = %s\ntls-key = %s\n' "$work/tls/fullchain.pem" "$work/tls/privkey.pem" >>"$work/service.conf"
start_pebble "$work/pebble" "$acme" "$resolver:53" 80 || fail "no ACME authority"
export HOSTWARDEN_SERVICE_CONFIG=$work/service.conf HOSTWARDEN_SERVICE_PIDFILE=$work/service.pid
issue_certificate "$host" "$service" "$source/packaging/certbot-deploy-hook" || fail "no certificate"
echo "certificate issued $((SECONDS - began)) s after the start"
kill "$(cat "$work/service.pid")"
wait "$(cat "$work/service.pid")" || true
service_config "listen = $service:$service_port" "tls-cert = $work/tls/fullchain.pem" \
  "tls-key = $work/tls/privkey.pem" >"$work/service.conf"
start_configured_service
export SSL_CERT_FILE=$work/pebble/root.pem  # pebble's root, as OpenSSL's trust for the daemon, curl and Python
wait_for 30 curl -sf --cacert "$SSL_CERT_FILE" "$service_url/ready" || fail "the service does not answer at $service_url"
[ "$(served_serial "$service" "$service_port" "$host")" = "$(serial_of "$(certificate_folder "$host")/cert.pem")" ] ||
  fail "the service does not serve the issued certificate"
echo "service on https with pebble's certificate $((SECONDS - began)) s after the start"

# The daemon, installed from the living build into a root of the test's.
DESTDIR="$work/root" cmake --install "$living" --component daemon >/dev/null
daemon=$work/root$(cached CMAKE_INSTALL_PREFIX)/bin/hostwarden-daemon
name=alice
echo "secret1" | in_client "$daemon" register "$name" >"$work/register.out" 2>>"$work/daemon.log" ||
  fail "the registration failed: $(cat "$work/register.out")"
in_client "$daemon" run --watch-address 2>>"$work/daemon.log" &
hw_pids+=("$!")
if [ "$(cached HOSTWARDEN_CLOSING_DATE)" != none ]; then
  # A build whose closing date has passed says the service has closed, and checks no more (a living
  # build announces no closing).
  wait_for 30 grep -q "has been closed" "$work/daemon.log" || fail "the closed build did not say so"
  echo "living service: the build announces a closing that has passed, and says so; nothing more to check"
  exit 0
fi
