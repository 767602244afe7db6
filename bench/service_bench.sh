#!/usr/bin/env bash
# The reference service under load on loopback, with the real password hash cost: ACCOUNTS
# registered accounts check over many kept connections while IDLE idle connections are held open.
# Prints the first checks (each an Argon2id verification), then checks per second and the latency
# percentiles of verified accounts, beside the figures of the former front (13 checks a second;
# eight slow connections stopped it).
#   bench/service_bench.sh [ACCOUNTS] [SECONDS] [IDLE] [CONNECTIONS]
set -euo pipefail
cd "$(dirname "$0")/.."
accounts=${1:-10000}
seconds=${2:-30}
idle=${3:-10000}
connections=${4:-64}
source bench/build.sh
bench_build hostwarden-service hw_service_load

work=$(mktemp -d)
trap 'bench_stop_service; rm -rf "$work"' EXIT

bench_start_service  # makes the database
bench_stop_service
"$build/bench/hw_service_load" seed "$work/dns.db" "$accounts"
bench_start_service
echo "service: $accounts accounts, Argon2id at the interactive cost, $(nproc) cores"
echo "former front (cpp-httplib, every check an Argon2 verification): 13 checks/s; 8 slow connections stopped it"
"$build/bench/hw_service_load" run "$(cat "$work/port")" "$accounts" "$seconds" "$connections" "$idle"
echo "service resident memory at the end: $(awk '/VmRSS/ {print $2 " kB"}' "/proc/$pid/status")"
