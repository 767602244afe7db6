#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (unit, widget, process, desktop,
# installation), then the whole suite again under the sanitizers, then the fuzzers briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${HOSTWARDEN_TEST_BUILD_DIR:-build-test}
# The programs as a living service's release packages hold them, for the tests that install and run them.
living=$(realpath -m "$build-living")
bash scripts/build-living.sh "$living"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOSTWARDEN_BUILD_TESTS=ON \
  -DHOSTWARDEN_TEST_LIVING_BUILD="$living"
python3 scripts/check-layers.py
cmake --build "$build"
source scripts/test-postgres.sh
export HOSTWARDEN_TEST_REQUIRE_SERVERS=1  # a test that needs a server this script started fails without it
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer: any finding,
# a leak included, fails its test.
sanitized="$build-sanitized"
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$sanitized" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHOSTWARDEN_BUILD_TESTS=ON -DHOSTWARDEN_TEST_LIVING_BUILD="$living" \
  "-DCMAKE_CXX_FLAGS=$sanitize" "-DCMAKE_C_FLAGS=$sanitize" "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
cmake --build "$sanitized"
# intercept_tls_get_addr=0: the leak checker's own tracer otherwise crashes at exit on a dynamic TLS
# block it recorded for a library the toolkit loaded (Debian 12's runtime: "Tracer caught signal 11",
# no leak found or reported). Without the interception the blocks of libraries loaded at run time
# are not scanned for pointers; the threads' own TLS still is.
ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$sanitized" --output-on-failure -j "$(nproc)"

# Every fuzzer for a short, fixed number of runs on its seeds (scripts/fuzz-long.sh runs them long).
bash scripts/build-fuzzers.sh "$build-fuzz"
bash scripts/fuzz.sh "$build-fuzz" -runs=20000
