# Sourced by the service benchmarks: bench_build TARGET... installs what is missing and builds the
# targets in a Release build without tests, in build-bench (set as $build); bench_start_service and
# bench_stop_service run one service on loopback on the SQLite file $work/dns.db ($pid while it runs).
bench_build() {
  bash scripts/install-deps.sh >/dev/null
  build=build-bench
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHOSTWARDEN_BUILD_TESTS=OFF \
    -DHOSTWARDEN_BUILD_BENCHMARKS=ON >/dev/null
  cmake --build "$build" --target "$@" | grep -E "error|warning" || true
}

pid=
bench_stop_service() {
  [ -z "$pid" ] && return 0
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
}
bench_start_service() {
  rm -f "$work/port"
  "$build/service/hostwarden-service" --listen 127.0.0.1:0 --port-file "$work/port" --metrics-listen none \
    --database "sqlite:$work/dns.db" 2>>"$work/service.log" &
  pid=$!
  for _ in $(seq 1 100); do [ -s "$work/port" ] && return 0; sleep 0.1; done
  echo "the service did not start:"; tail -n 5 "$work/service.log"; exit 1
}
