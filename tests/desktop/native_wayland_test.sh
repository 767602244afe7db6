#!/usr/bin/env bash
# The real client (the test build) run natively on Wayland, as a user who chose it
# (QT_QPA_PLATFORM=wayland): sway with waybar. No program may place its own window there, so the
# notice's text comes as a desktop notification (in the notification service's corner, above the
# rest, without the focus); only where no notification service takes it does the notice come as a
# window, for the compositor to place, so that its reminder choice stays reachable.
# Usage: native_wayland_test.sh BUILD-DIR SOURCE-DIR [SCREENSHOT-FOLDER]
set -uo pipefail
build=$(cd "$1" && pwd)
source "$2/scripts/desktop/session.sh"
source "$2/tests/desktop/lib.sh"
require sway waybar grim swaymsg jq setpriv dbus-daemon gdbus
/usr/bin/python3 -c 'import dbus_next' 2>/dev/null || require python3-dbus-next
begin_session_test "$build" "${3:-}" || exit 1
start_sway "$work" waybar || exit 1
use_wayland_session
prepare_client "$work" "$build" "$2" "$shots"
# The compositor's socket by its full path: the client's runtime folder is its own.
runtime=$(as_desktop_user printenv XDG_RUNTIME_DIR)
wayland_socket=$(as_desktop_user printenv WAYLAND_DISPLAY)
native=("${client[@]:0:${#client[@]}-1}" QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$runtime/$wayland_socket"
  "${client[-1]}")
touch "$work/notifications"
chmod 0666 "$work/notifications"

log_has() { grep -q "$1" "$work/client.log"; }
notices_notified() { grep -c "Our DDNS service will be" "$work/notifications"; }
tree() { as_desktop_user swaymsg -t get_tree; }
# The windows sway manages for the client, and the one it focuses.
client_windows() { tree | jq "[.. | objects | select(.pid? == $client_pid)] | length"; }
has_client_window() { [ "$(client_windows)" -ge 1 ]; }
focused_is_client() { tree | jq -e "[.. | objects | select(.focused? == true and .pid? == $client_pid)] | length > 0" >/dev/null; }
service=
registered() { bus_has "$service"; }
start_native() {
  "${native[@]}" 2>>"$work/client.log" &
  client_pid=$!
  service="org.kde.StatusNotifierItem-$client_pid-1"
}
end_native() {
  as_desktop_user gdbus call --session --dest "$service" --object-path /MenuBar \
    --method com.canonical.dbusmenu.Event 2 clicked '<0>' 0 >/dev/null  # Exit
  check "Exit in the host's menu ends the program" wait_for 10 not kill -0 "$client_pid"
  wait "$client_pid" 2>/dev/null
}

# The service's user clicks the notification's "Do not remind" button as soon as it is there.
start_part "$work" notifications "bus_has org.freedesktop.Notifications" "${hw_as_user[@]}" /usr/bin/python3 \
  "$work/program/notification_server.py" "$work/notifications" --choose do-not-remind || exit 1
notifier=${hw_pids[-1]}
start_native
check "the client runs natively and its item is in the tray" wait_for 30 registered
check "the unknown account's check is answered" wait_for 30 log_has "The service does not know this account"
check "the notice's text comes as a desktop notification" wait_for 10 grep -q "Our DDNS service will be" "$work/notifications"
check "one, for the one notice" test "$(notices_notified)" = 1
check "and no window of the client stands on screen" test "$(client_windows)" = 0
check "nor has the focus" not focused_is_client
reminders_off() { [ "$(stored_value "$client_home/settings.db" Remind)" = "('00000000',)" ]; }
check "its Do not remind button stores the choice, as the notice's box does" wait_for 10 reminders_off
screenshot "$shots/native-notice-notified.png"
as_desktop_user gdbus call --session --dest "$service" --object-path /StatusNotifierItem \
  --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null
check "the host's click shows the main window natively" wait_for 10 has_client_window
screenshot "$shots/native-main-window.png"
end_native

# A notification service that refuses it: the notice comes as a window (the compositor's place).
# (No service at all is the widget tests' case: here the bus could start one a desktop installed.)
kill "$notifier"
wait_for 10 not bus_has org.freedesktop.Notifications
# Reminders wanted again (as the notice's box unticked leaves them), by the session's user.
as_desktop_user python3 -c 'import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("UPDATE \"values\" SET data = ? WHERE name = ?", (bytes([1, 0, 0, 0]), "Remind"))
db.commit()' "$client_home/settings.db"
start_part "$work" refusing-notifications "bus_has org.freedesktop.Notifications" \
  "${hw_as_user[@]}" /usr/bin/python3 "$work/program/notification_server.py" "$work/notifications" --fail || exit 1
start_native
check "with a notification service that refuses it" wait_for 30 log_has "the notice could not be shown as a desktop notification"
check "the notice comes as a window instead" wait_for 10 has_client_window
screenshot "$shots/native-notice-window.png"
end_native
echo "screenshots: $shots"
finish "native Wayland (sway)"
