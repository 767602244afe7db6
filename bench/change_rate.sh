#!/usr/bin/env bash
# Address changes a second on SQLite: ACCOUNTS seeded accounts check from THREADS clients for SECONDS,
# each check from a loopback address the account has not used yet, so that every answer ("**") is a
# change the service commits, and syncs to the disk, before it answers. Prints the changes a second
# and the latency percentiles.
#   bench/change_rate.sh [ACCOUNTS] [SECONDS] [THREADS]
set -euo pipefail
cd "$(dirname "$0")/.."
accounts=${1:-200}
seconds=${2:-20}
threads=${3:-8}
source bench/build.sh
bench_build hostwarden-service hw_service_load

work=$(mktemp -d)
trap 'bench_stop_service; rm -rf "$work"' EXIT
bench_start_service  # makes the database
bench_stop_service
"$build/bench/hw_service_load" seed "$work/dns.db" "$accounts"
"$build/bench/hw_service_load" envelopes "$accounts" >"$work/envelopes"
bench_start_service
echo "service: $accounts accounts on SQLite, $threads clients, $seconds s, $(nproc) cores"
python3 - "$(cat "$work/port")" "$work/envelopes" "$seconds" "$threads" <<'PY'
import http.client, itertools, sys, threading, time
port, envelopes, seconds, threads = int(sys.argv[1]), open(sys.argv[2]).read().split(), float(sys.argv[3]), int(sys.argv[4])
addresses = itertools.count(1)  # 127.20.0.1 and on: each check from an address not used before
lock, latencies, answers = threading.Lock(), [], {}
def next_address():
    with lock:
        n = next(addresses)
    return "127.%d.%d.%d" % (20 + n // 65025, n // 255 % 255, n % 255 + 1)
def client(index):
    end = time.monotonic() + seconds
    mine = envelopes[index::threads]
    for body in itertools.cycle(mine):
        if time.monotonic() >= end:
            return
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30, source_address=(next_address(), 0))
        began = time.monotonic()
        connection.request("POST", "/fo.php", body, {"Content-Type": "application/x-www-form-urlencoded"})
        answer = connection.getresponse().read()[:2].decode(errors="replace")
        took = time.monotonic() - began
        connection.close()
        with lock:
            latencies.append(took)
            answers[answer] = answers.get(answer, 0) + 1
workers = [threading.Thread(target=client, args=(i,)) for i in range(threads)]
for worker in workers: worker.start()
for worker in workers: worker.join()
latencies.sort()
changes = answers.get("**", 0)
percentile = lambda p: 1000 * latencies[min(len(latencies) - 1, int(p * len(latencies)))]
print("changes: %d in %.0f s = %.0f changes/s; latency p50 %.1f ms, p99 %.1f ms; answers %s"
      % (changes, seconds, changes / seconds, percentile(0.5), percentile(0.99), dict(sorted(answers.items()))))
PY
