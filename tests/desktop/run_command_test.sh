#!/usr/bin/env bash
# The run command's walk-through on a machine without a desktop, in each language of lang.ini: it
# finds the program's windows whatever language the program chose, and every run ends with its
# summary and its screenshots' folder, each step having worked.
#   run_command_test.sh BUILD-DIR SOURCE-DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
# The walk-through checks the script and the program's windows, not the build's flags: it builds
# the program its own way once, in the plain build's run of the tests.
if grep -q '^CMAKE_CXX_FLAGS:STRING=.*-fsanitize' "$build/CMakeCache.txt"; then
  echo "skipped: the run command is walked through in the plain build's tests"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
# walk_through HOME LOCALE [OPTION...]: the run command as a newcomer types it, its output in HOME/output.
walk_through() {
  local home=$1 locale=$2
  shift 2
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_STATE_HOME="$work/state" LANG="$locale" LC_ALL="$locale" \
    HOSTWARDEN_RUN_BUILD_DIR="$build/run-command" bash "$source/scripts/run.sh" "$@" >"$home/output" 2>&1
}
for locale in en_US.UTF-8 zh_TW.UTF-8 zh_CN.UTF-8 de_DE.UTF-8; do
  home=$work/$locale
  mkdir -p "$home"
  status=0
  # One state folder for all: the build's settings path is in it, so the program is built once (each
  # run starts from no settings and no database all the same).
  walk_through "$home" "$locale" || status=$?
  if [ "$status" != 0 ] || ! grep -q '^Screenshots: ' "$home/output" || grep -q '^FAILED' "$home/output" ||
     ! grep -q '^worked:  the registration succeeded' "$home/output"; then
    echo "FAILED in $locale (exit $status):"
    tail -n 25 "$home/output"
    failed=1
  else
    echo "ok: $locale: $(grep -c '^worked: ' "$home/output") steps worked"
  fi
done

# On today's clock the default build (the closing of 2013) sends no check: the walk-through says so as
# a failed step with its reason, never as an answer. The living build answers on the real clock.
mkdir -p "$work/closed" "$work/living"
status=0
walk_through "$work/closed" en_US.UTF-8 --keep-account --clock-start "2026-12-13 02:00:00" || status=$?
# (Only that step is judged: the closed notice, which slides in over the corner, is not what this case
# is about.)
if [ "$status" = 1 ] &&
   grep -q "^FAILED:  the service answered a check: the service's clock is past the closing date" "$work/closed/output"; then
  echo "ok: a closed service is a failed step with its reason"
else
  echo "FAILED: the closed service's walk-through (exit $status):"
  tail -n 25 "$work/closed/output"
  failed=1
fi
status=0
walk_through "$work/living" en_US.UTF-8 --living || status=$?
if [ "$status" = 0 ] && ! grep -q '^FAILED' "$work/living/output" &&
   grep -q '^worked:  the service answered a check' "$work/living/output" &&
   ! grep -q 'has been closed\|\[Notification\]' "$work/living/output"; then
  echo "ok: --living: $(grep -c '^worked: ' "$work/living/output") steps worked on the real clock, no closing"
else
  echo "FAILED: the living walk-through (exit $status):"
  tail -n 25 "$work/living/output"
  failed=1
fi
exit $failed
