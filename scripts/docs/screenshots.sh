#!/usr/bin/env bash
# Takes the user's guide's screenshots the way the desktop tests see the client: runs the tests of
# KDE Plasma, GNOME Shell (with and without its AppIndicator extension), Xfce's panel and a desktop
# without a tray against a test build, and keeps the pictures the guide shows in docs/pictures.
#   scripts/docs/screenshots.sh BUILD-DIR      (a build made by scripts/test.sh, e.g. build-test)
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
shots=$(mktemp -d)
chmod 755 "$shots"
trap 'rm -rf "$shots"' EXIT
tests=$source/tests/desktop
for desktop in kde gnome gnome-appindicator; do bash "$tests/full_desktop_test.sh" "$build" "$source" $desktop "$shots"; done
bash "$tests/status_notifier_test.sh" "$build" "$source" xfce "$shots"
bash "$tests/no_tray_test.sh" "$build" "$source" openbox "$shots"
# keep SHOT NAME: a test's screenshot, at a size a page shows whole.
keep() { convert "$shots/$1.png" -resize '960x960>' -strip "$source/docs/pictures/$2.png"; }
keep kde-main-window desktop-kde
keep gnome-appindicator-menu desktop-gnome-appindicator
keep gnome-main-window desktop-gnome
keep xfce-notice desktop-xfce-notice
keep openbox-no-tray-question desktop-no-tray-question
echo "screenshots kept in $source/docs/pictures"
