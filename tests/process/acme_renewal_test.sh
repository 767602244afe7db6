#!/usr/bin/env bash
# The service's certificate from an ACME authority, renewed without downtime. certbot gets a
# certificate for ddns.example from pebble, whose HTTP-01 challenge pebble fetches from certbot's own
# listener on the loopback (the name resolved by NSD); the deploy hook that the service's package
# ships puts it where the service's configuration says, and the service serves it. certbot renews
# it: the hook has the service reload, a connection opened before the renewal is still answered
# (with the certificate it began with), and a new connection gets the new certificate.
#   acme_renewal_test.sh BUILD-DIR SOURCE-DIR
set -euo pipefail
build=$1 source=$2
source "$source/scripts/servers.sh"
source "$source/tests/process/dns-servers.sh"
source "$source/tests/process/acme-servers.sh"
work=$(mktemp -d)
trap 'stop_everything; rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; tail -n 20 "$work/service.log" 2>/dev/null; exit 1; }
name=ddns.example
began=$SECONDS

# The name pebble validates, in a zone of the test's, and the authority.
dns_port=$(free_port)
mkdir -p "$work/nsd"
cat >"$work/nsd/example.zone" <<ZONE
\$TTL 60
example. SOA ns.example. hostmaster.example. 1 3600 600 86400 60
example. NS ns.example.
ns.example. A 127.0.0.1
$name. A 127.0.0.1
ZONE
start_nsd "$work/nsd" 127.0.0.1 "$dns_port" "$(printf 'zone:\n  name: example.\n  zonefile: example.zone')"
start_pebble "$work/pebble" 127.0.0.1 "127.0.0.1:$dns_port" "$(free_port)"

# The service's configuration as an operator writes it; the hook reads where the files go from it,
# and finds the service by its pid file (no systemd here).
mkdir -p "$work/tls"
cat >"$work/service.conf" <<CONF
listen = 127.0.0.1:0
port-file = $work/port
metrics-listen = none
database = sqlite:$work/dns.db
tls-cert = $work/tls/fullchain.pem
tls-key = $work/tls/privkey.pem
reload-drain = 60
CONF
export HOSTWARDEN_SERVICE_CONFIG=$work/service.conf HOSTWARDEN_SERVICE_PIDFILE=$work/service.pid
issued_at=$SECONDS
issue_certificate "$name" 127.0.0.1 "$source/packaging/certbot-deploy-hook" || fail "no certificate was issued"
echo "issued in $((SECONDS - issued_at)) s"
lineage=$(certificate_folder "$name")
first=$(serial_of "$lineage/cert.pem")
[ "$(serial_of "$work/tls/fullchain.pem")" = "$first" ] || fail "the hook did not place the issued certificate"
cmp -s "$lineage/privkey.pem" "$work/tls/privkey.pem" || fail "the hook did not place the issued key"
[ "$(stat -c %a "$work/tls/privkey.pem")" = 640 ] || fail "the key is $(stat -c %a "$work/tls/privkey.pem"), not 640"
[ "$(stat -c %a "$work/tls/fullchain.pem")" = 644 ] || fail "the certificate is not 644"

"$build/service/hostwarden-service" --config "$work/service.conf" 2>"$work/service.log" &
hw_pids+=("$!")
echo $! >"$work/service.pid"
wait_for 30 test -s "$work/port" || fail "the service did not start"
port=$(cat "$work/port")
[ "$(served_serial 127.0.0.1 "$port" "$name")" = "$first" ] || fail "the service does not serve the issued certificate"

# A client on one kept connection: asks until told to go on (every 0.5 s, within the service's idle
# limit), then asks once more and writes down whether it was answered, with the certificate the
# connection began with.
python3 - "$port" "$work/pebble/root.pem" "$name" "$work/client" "$work/go-on" <<'PY' &
import os, socket, ssl, sys, time
port, root, name, report, go_on = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]

def ask(tls):
    """One request; True when a whole 200 answer came back (its head and body read within 64 KiB)."""
    tls.sendall(b"GET /now.php HTTP/1.1\r\nHost: " + name.encode() + b"\r\n\r\n")
    answer = b""
    while b"\r\n\r\n" not in answer and len(answer) < 65536:
        piece = tls.recv(4096)
        if not piece:
            return False
        answer += piece
    head, _, body = answer.partition(b"\r\n\r\n")
    length = next((int(line.split(b":")[1]) for line in head.split(b"\r\n") if line.lower().startswith(b"content-length:")), 0)
    while len(body) < min(length, 65536):
        piece = tls.recv(4096)
        if not piece:
            return False
        body += piece
    return head.startswith(b"HTTP/1.1 200")

context = ssl.create_default_context(cafile=root)
with socket.create_connection(("127.0.0.1", port), timeout=30) as raw, context.wrap_socket(raw, server_hostname=name) as tls:
    serial = tls.getpeercert()["serialNumber"]
    asked = ask(tls)
    open(report, "w").write("connected %s\n" % serial)
    deadline = time.monotonic() + 240
    while asked and not os.path.exists(go_on) and time.monotonic() < deadline:
        time.sleep(0.5)
        asked = ask(tls)
    open(report, "a").write("answered %s\n" % serial if asked and ask(tls) else "unanswered\n")
PY
client=$!
hw_pids+=("$client")
wait_for 30 grep -q connected "$work/client" || fail "the client did not connect"
grep -qx "connected $first" "$work/client" || fail "the client's connection began with $(cat "$work/client")"

renewed_at=$SECONDS
renew_certificates || fail "the certificate was not renewed"
echo "renewed in $((SECONDS - renewed_at)) s"
second=$(serial_of "$lineage/cert.pem")
[ "$second" != "$first" ] || fail "the renewal kept the serial $first"
wait_for 20 grep -q "TLS certificate read again" "$work/service.log" || fail "the hook did not have the service reload"
serves() { [ "$(served_serial 127.0.0.1 "$port" "$name")" = "$1" ]; }
wait_for 20 serves "$second" || fail "a new connection is not served the renewed certificate"
touch "$work/go-on"
wait "$client" || fail "the client failed"
grep -qx "answered $first" "$work/client" || fail "the connection opened before the renewal: $(cat "$work/client")"
echo "acme renewal: all checks passed in $((SECONDS - began)) s (serial $first, then $second)"
