# Sourced (after scripts/servers.sh) by the tests that take the service's certificate from an ACME
# authority: pebble, the test authority, with a TLS certificate of its own made here, and certbot
# with every folder of its own in the test's. Stopped by stop_everything.

hw_acme_folder=
hw_acme_directory=

# start_pebble FOLDER ADDRESS DNS-SERVER HTTP-PORT: pebble on ADDRESS (free ports) that resolves the
# names it validates at DNS-SERVER (address:port) and fetches their HTTP-01 answers from port
# HTTP-PORT there. Its own TLS certificate is issued by FOLDER/tls-authority.pem (certbot's trust for
# it); the root of the certificates it issues is written to FOLDER/root.pem. Returns once it answers.
start_pebble() {
  local folder=$1 address=$2 dns=$3 http_port=$4 port management
  mkdir -p "$folder"
  own_tls_certificate "$folder" "$address"
  port=$(free_port)
  management=$(free_port)
  cat >"$folder/pebble.json" <<JSON
{"pebble": {"listenAddress": "$address:$port", "managementListenAddress": "$address:$management",
  "certificate": "$folder/tls-cert.pem", "privateKey": "$folder/tls-key.pem",
  "httpPort": $http_port, "tlsPort": $(free_port), "ocspResponderURL": "", "externalAccountBindingRequired": false}}
JSON
  # No random sleep before a validation, no nonce refused on purpose, and every order validated
  # anew (a renewal too): the authority at its most predictable, its checks all real.
  PEBBLE_VA_NOSLEEP=1 PEBBLE_WFE_NONCEREJECT=0 PEBBLE_AUTHZREUSE=0 \
    pebble -config "$folder/pebble.json" -dnsserver "$dns" >"$folder/pebble.log" 2>&1 &
  hw_pids+=("$!")
  hw_acme_folder=$folder
  hw_acme_directory=https://$address:$port/dir
  wait_for 20 curl -sf --cacert "$folder/tls-authority.pem" -o "$folder/root.pem" "https://$address:$management/roots/0" &&
    return 0
  echo "pebble did not answer:"; tail -n 5 "$folder/pebble.log"; return 1
}

# own_tls_certificate FOLDER ADDRESS: an authority of the test's, and a certificate it issued for
# the IP address ADDRESS (FOLDER/tls-cert.pem, tls-key.pem).
own_tls_certificate() {
  local folder=$1 address=$2
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=ACME test authority" \
    -keyout "$folder/tls-authority.key" -out "$folder/tls-authority.pem" 2>/dev/null
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=$address" \
    -addext "subjectAltName=IP:$address" -CA "$folder/tls-authority.pem" -CAkey "$folder/tls-authority.key" \
    -keyout "$folder/tls-key.pem" -out "$folder/tls-cert.pem" 2>/dev/null
}

# acme_certbot ARGUMENTS...: certbot against the pebble that start_pebble started, its configuration,
# work and log folders in that pebble's folder (never the machine's own).
acme_certbot() {
  REQUESTS_CA_BUNDLE=$hw_acme_folder/tls-authority.pem certbot "$@" --non-interactive \
    --config-dir "$hw_acme_folder/certbot" --work-dir "$hw_acme_folder/certbot-work" \
    --logs-dir "$hw_acme_folder/certbot-logs" >>"$hw_acme_folder/certbot.log" 2>&1
}

# issue_certificate NAME ADDRESS DEPLOY-HOOK: a certificate for NAME, its HTTP-01 challenge answered by
# certbot's own listener on ADDRESS at the port pebble fetches from; DEPLOY-HOOK runs once it is
# issued, and again at each renewal. The lineage's folder is certificate_folder NAME.
issue_certificate() {
  local name=$1 address=$2 hook=$3 http_port
  http_port=$(sed -n 's/.*"httpPort": \([0-9]*\).*/\1/p' "$hw_acme_folder/pebble.json")
  acme_certbot certonly --server "$hw_acme_directory" --agree-tos --register-unsafely-without-email \
    --standalone --preferred-challenges http --http-01-address "$address" --http-01-port "$http_port" \
    -d "$name" --deploy-hook "$hook" && return 0
  echo "certbot could not get a certificate for $name:"; tail -n 20 "$hw_acme_folder/certbot.log"; return 1
}

# renew_certificates: certbot's renewal of every certificate it holds, due or not, as its timer would
# run it (without the timer's random wait).
renew_certificates() {
  acme_certbot renew --force-renewal --no-random-sleep-on-renew && return 0
  echo "certbot could not renew:"; tail -n 20 "$hw_acme_folder/certbot.log"; return 1
}

certificate_folder() { echo "$hw_acme_folder/certbot/live/$1"; }

# serial_of FILE: the serial number of the (first) certificate in FILE.
serial_of() { openssl x509 -noout -serial -in "$1" | sed 's/^serial=//'; }

# served_serial ADDRESS PORT NAME: the serial number of the certificate a new TLS connection to
# ADDRESS:PORT is served for NAME, verified against pebble's root and NAME; empty when it fails.
served_serial() {
  openssl s_client -connect "$1:$2" -servername "$3" -verify_hostname "$3" -CAfile "$hw_acme_folder/root.pem" \
    -verify_return_error </dev/null 2>/dev/null | openssl x509 -noout -serial 2>/dev/null | sed 's/^serial=//'
}
