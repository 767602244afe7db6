#!/usr/bin/env bash
# Builds the programs as release packages for a living service are built, for the tests that install
# and run them: no closing announced, the service reached over https by its name, names in a zone of
# their own. The zone and the host are the ones the end-to-end test delegates in its network
# namespace (no resolver outside it knows them).
#   scripts/build-living.sh BUILD-DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: build-living.sh BUILD-DIR}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHOSTWARDEN_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DHOSTWARDEN_CLOSING_DATE=none -DHOSTWARDEN_SERVICE_HOST=https://ddns.dyn.example \
  -DHOSTWARDEN_DOMAIN_SUFFIX=.dyn.example -DHOSTWARDEN_PACKAGE=release >/dev/null
cmake --build "$build"
