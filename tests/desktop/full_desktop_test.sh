#!/usr/bin/env bash
# The real client (the test build) on the full desktops most people run, on X11 under Xvfb, as an
# unprivileged user (they refuse root): KDE Plasma (its panel hosts the item; KWin gave an earlier
# notice the focus), GNOME Shell with its AppIndicator extension (a single click opens the item's
# menu, a double click activates), GNOME Shell alone (no tray), and GNOME Shell headless on Wayland
# with the extension, the client under XWayland (there no pointer: the extension's calls are made as it
# makes them). Mutter's and the extension's complaints about the client's windows and item are read
# in the shell's log.
# Usage: full_desktop_test.sh BUILD-DIR SOURCE-DIR kde|gnome|gnome-appindicator|gnome-wayland [SHOTS]
set -uo pipefail
build=$(cd "$1" && pwd)
source "$2/scripts/desktop/session.sh"
source "$2/tests/desktop/lib.sh"
desktop=$3
require dbus-daemon gdbus setpriv xdotool xprop xwininfo import wmctrl
case $desktop in
  kde) require Xvfb kwin_x11 kded5 plasmashell ;;
  gnome | gnome-appindicator) require Xvfb gnome-shell gsettings gjs ;;
  gnome-wayland) require gnome-shell gsettings gjs Xwayland ;;
  *) echo "no desktop $desktop"; exit 2 ;;
esac
[ "$desktop" != gnome ] && [ "$desktop" != kde ] && [ ! -d /usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com ] &&
  require gnome-shell-extension-appindicator
begin_session_test "$build" "${4:-}" || exit 1
start_full_desktop "$work" "$desktop" || exit 1
session_uid=$(desktop_uid)
screenshot() { import -window root "$1"; }
# A rootless XWayland has no root window to read; the compositor's own screenshots admit only the
# desktop's programs. The notice's corners are see-through there by their alpha.
[ "$desktop" = gnome-wayland ] && screenshot() { echo "no screenshot of $1 on GNOME's Wayland"; }
prepare_client "$work" "$build" "$2" "$shots"
# GNOME on X11 starts in the overview; Escape leaves it for the desktop.
overview_shown() {
  as_desktop_user gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive 2>/dev/null | grep -q true
}
case $desktop in gnome | gnome-appindicator) wait_for 10 overview_shown; xdotool key Escape; wait_for 10 not overview_shown ;; esac
# settled WINDOW: its origin is the same as at the last look (call it under wait_for): a window that
# slides or is being placed has come to rest.
settled() {
  local now
  now=$(origin "$1")
  [ -n "$now" ] && [ "$now" = "${last_origin:-}" ] && return 0
  last_origin=$now
  return 1
}

log_has() { grep -q "$1" "$work/client.log"; }
main_window() { window "Orvane DDNS Client"; }
main_shown() { has_window "Orvane DDNS Client"; }
main_origin() { origin "$(main_window)"; }
service=
registered() {
  as_desktop_user gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems |
    grep -q "$service"
}
# The item's icon in the panel, found by the red mark of its attention picture (nothing else there is
# that red): "x y" of the icon's middle.
tray_icon_at() {
  local panel_y=$1 height=$2 found
  screenshot "$work/panel.png"
  found=$(convert "$work/panel.png" -crop "1280x$height+0+$panel_y" +repage -depth 8 txt:- |
    sed -n 's/^\([0-9]*\),\([0-9]*\):[^(]*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3 \4 \5/p' |
    awk '$3 > 190 && $4 < 70 && $5 < 70 { print $1, $2; exit }')
  [ -n "$found" ] || return 1
  read -r x y <<<"$found"
  echo "$((x - 4)) $((panel_y + y - 4))"
}
# activate_from_tray: what a user does to bring the window up from the icon on this desktop.
activate_from_tray() {
  case $desktop in
    kde) xdotool mousemove $icon_x $icon_y click 1 ;;
    gnome-appindicator) xdotool mousemove $icon_x $icon_y click --repeat 2 --delay 80 1 ;;
    gnome-wayland)  # the extension's double click: the token first, then Activate
      as_desktop_user gdbus call --session --dest "$service" --object-path /StatusNotifierItem \
        --method org.kde.StatusNotifierItem.ProvideXdgActivationToken "extension_TIME0" >/dev/null
      as_desktop_user gdbus call --session --dest "$service" --object-path /StatusNotifierItem \
        --method org.kde.StatusNotifierItem.Activate 0 0 >/dev/null
      ;;
  esac
}
shell_log_lacks() { ! grep -q "$1" "$work/gnome-shell.log"; }

"${client[@]}" 2>>"$work/client.log" &
client_pid=$!
service="org.kde.StatusNotifierItem-$client_pid-1"
check "the unknown account's check is answered" wait_for 30 log_has "The service does not know this account"
check "the countdown notice is on screen" wait_for 15 notice_id
notice=$(notice_id)
wait_for 5 settled "$notice"  # the slide is one uninterrupted loop; it comes to rest
read -r notice_x notice_y <<<"$(origin "$notice")"
check "it rests at the right edge" test $((notice_x + 255)) = 1280
check "above the bottom edge" test "$notice_y" -ge 300 -a $((notice_y + 200)) -le 800
check "it says it takes no input and offers no WM_TAKE_FOCUS" never_focused "$notice"
check "and names no owner window" owned_by_nothing "$notice"
if [ "$desktop" = gnome-wayland ]; then
  window_info=$(xwininfo -id "$notice")
  check "under XWayland it goes around the window manager, placed where it asks" \
    grep -q "Override Redirect State: yes" <<<"$window_info"
fi
screenshot "$shots/$desktop-notice.png"
if [ "$desktop" != gnome-wayland ]; then
  check "no pixel of its rounded corners shows the magenta colour key" \
    test "$(corners_key_coloured "$shots/$desktop-notice.png" "$notice_x" "$notice_y")" = 0
fi

startup_id_is() { x_property_has "$(main_window)" _NET_STARTUP_ID "\"$1\""; }
if [ "$desktop" = gnome ]; then
  check "without a tray the main window comes by itself" wait_for 15 main_shown
  timeout 10 env DESKTOP_STARTUP_ID=launcher_TIME1 "${client[@]}"
  check "a second start hands its launcher's startup id to the window" wait_for 10 startup_id_is launcher_TIME1
else
  check "the item is registered with the desktop's watcher" wait_for 30 registered
  case $desktop in
    kde) icon_at=$(wait_for 15 tray_icon_at 760 40 && tray_icon_at 760 40) ;;
    gnome-appindicator) icon_at=$(wait_for 15 tray_icon_at 0 30 && tray_icon_at 0 30) ;;
  esac
  if [ "$desktop" != gnome-wayland ]; then
    check "its icon stands in the panel, marked for attention" test -n "$icon_at"
    read -r icon_x icon_y <<<"$icon_at"
  fi
  if [ "$desktop" = gnome-appindicator ]; then
    xdotool mousemove $icon_x $icon_y click 1
    check "a single click opens the item's menu, not the window" not wait_for 3 main_shown
    screenshot "$shots/$desktop-menu.png"
    xdotool key Escape
  fi
  activate_from_tray
  check "activating the icon shows the main window" wait_for 10 main_shown
  if [ "$desktop" = gnome-wayland ]; then
    check "with the token the extension handed over" wait_for 5 startup_id_is extension_TIME0
  fi
fi
main_id=$(main_window)
wait_for 5 settled "$main_id"
# (Not on GNOME's Wayland: there the test's token is no real one of Mutter's, which it would need.)
if [ "$desktop" != gnome-wayland ]; then
  check "the main window has the focus" wait_for 5 output_is "$main_id" xdotool getwindowfocus
fi
check "the main window names no owner window" owned_by_nothing "$main_id"
check "it has the logo as its icon at 48 pixels" has_icon_of "$main_id" 48
screenshot "$shots/$desktop-main-window.png"
read -r main_x main_y <<<"$(origin "$main_id")"

# Closing the main window: the focus does not go to the notice, and a Space does not close it.
# The window manager's close (its title bar's button), asked for as a pager asks (_NET_CLOSE_WINDOW).
close_main() { wmctrl -i -c "$(main_window)"; }
if [ "$desktop" = gnome ]; then
  close_main
  check "closing asks whether to end the program" wait_for 10 bash -c \
    "[ \$(xdotool search --onlyvisible --name '^Orvane DDNS Client\$' | wc -l) -ge 2 ]"
  xdotool key Return
  check "Return means Cancel: the program runs on" not wait_for 3 not kill -0 "$client_pid"
  check "minimised" wait_for 10 is_minimized "$main_id"
else
  close_main
  check "closing the main window hides it" wait_for 10 not main_shown
fi
check "the focus did not go to the notice" test "$(xdotool getwindowfocus 2>/dev/null)" != "$notice"
xdotool key space
check "a Space then leaves the notice standing" not wait_for 2 not viewable "$notice"

# Hidden and shown again, twice: the window comes back where it stood.
for round in 1 2; do
  if [ "$desktop" = gnome ]; then
    timeout 10 "${client[@]}"
  else
    activate_from_tray
  fi
  check "it comes back ($round)" wait_for 10 main_shown
  check "where it stood ($round)" wait_for 5 output_is "$main_x $main_y" main_origin
  [ "$desktop" = gnome ] && break
  close_main
  wait_for 10 not main_shown
done
if [ "$desktop" != gnome ]; then
  check "a second start ends at once" timeout 10 env DESKTOP_STARTUP_ID=second-start_TIME0 "${client[@]}"
  check "and shows the running copy's window" wait_for 10 main_shown
  check "with its launcher's startup id" wait_for 10 startup_id_is second-start_TIME0
fi
if [ "$desktop" != kde ]; then
  check "Mutter found no owner window it refuses" shell_log_lacks "Invalid WM_TRANSIENT_FOR"
  check "the shell logged no script error" shell_log_lacks "JS ERROR"
fi
screenshot "$shots/$desktop-end.png"

# Exit: the item's menu entry as the host sends it, or OK to the closing question.
if [ "$desktop" = gnome ]; then
  close_main
  wait_for 10 bash -c "[ \$(xdotool search --onlyvisible --name '^Orvane DDNS Client\$' | wc -l) -ge 2 ]"
  xdotool key Tab Return
else
  as_desktop_user gdbus call --session --dest "$service" --object-path /MenuBar \
    --method com.canonical.dbusmenu.Event 2 clicked '<0>' 0 >/dev/null
fi
check "the program ends" wait_for 10 not kill -0 "$client_pid"
wait "$client_pid" 2>/dev/null
echo "screenshots: $shots"
finish "full desktop ($desktop)"
