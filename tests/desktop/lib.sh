# Sourced by the desktop tests: the checks they count, and the account they seed.

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $what"; else failed=$((failed + 1)); echo "FAILED: $what"; fi
}

# finish NAME: the closing line, and the exit status.
finish() {
  echo "$1: $passed of $((passed + failed)) checks passed"
  [ "$failed" = 0 ]
}

# begin_session_test BUILD-DIR [SCREENSHOT-FOLDER]: what a desktop test with a session of its own
# needs first: its folder (work, readable by the session's user), the screenshot folder (shots), the
# stop of everything it starts when it ends (the client, the desktop's parts and what they started
# on their own, the servers), and the reference service with its clock before the closing date.
begin_session_test() {
  work=$(mktemp -d)
  chmod 0755 "$work"
  shots=${2:-$work/screenshots}
  mkdir -p "$shots"
  client_pid=
  trap 'kill "$client_pid" $(desktop_descendants "${hw_pids[@]}") 2>/dev/null; stop_everything; rm -rf "$work"' EXIT
  export HOSTWARDEN_TEST_FAST_HASH=1 LC_ALL=en_US.UTF-8
  start_service "$1" "$work" 0 --clock-start "2013-06-15 10:00:00"
}

# stored_value DATABASE NAME: the client's stored value of that name in its settings database, as
# ('HEX',), or None.
stored_value() {
  python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT hex(data) FROM \"values\" WHERE name = ?", (sys.argv[2],)).fetchone())' "$1" "$2"
}

# notice_id: the client's notice window (255 x 200) while it is on screen.
notice_id() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$client_pid" 2>/dev/null); do
    xwininfo -id "$id" | grep -q "Width: 255" && xwininfo -id "$id" | grep -q "Height: 200" && echo "$id" && return 0
  done
  return 1
}

# The window system's view of a window, by its title (X11, also XWayland).
window_state() { xprop -id "$(window "$1")" _NET_WM_STATE WM_STATE 2>/dev/null; }
is_minimized() { xprop -id "$1" WM_STATE 2>/dev/null | grep -q "window state: Iconic"; }
skips_taskbar() { xprop -id "$1" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_SKIP_TASKBAR; }

# wm_close WINDOW-ID: the window manager's close (openbox: Alt+F4 on the focused window).
wm_close() {
  timeout 5 xdotool windowactivate --sync "$1" 2>/dev/null || true
  xdotool key --clearmodifiers alt+F4
}

# pixel_of FILE X Y: the colour of one pixel of a screenshot, as "r,g,b".
pixel_of() {
  convert "$1" -crop "1x1+$2+$3" +repage -depth 8 txt:- | sed -n '2s/^[^(]*(\([0-9,]*\)).*/\1/p'
}

# key_coloured FILE X Y W H: how many pixels of that part of a screenshot show the notice's magenta
# colour key, whole or blended into the artwork's edge (much red and blue, little green).
key_coloured() {
  convert "$1" -crop "$4x$5+$2+$3" +repage -depth 8 txt:- |
    sed -n 's/^[^(]*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p' |
    awk '$1 > 150 && $3 > 150 && $2 < $1 / 2 && $2 < $3 / 2 { n++ } END { print n + 0 }'
}

# corners_key_coloured FILE X Y: the same for the four rounded corners (20 x 20 each) of the notice
# (254 x 200) whose top left stands at X Y.
corners_key_coloured() {
  local total=0 corner
  [ -s "$1" ] || { echo "no screenshot"; return; }
  for corner in "0 0" "234 0" "0 180" "234 180"; do
    set -- "$1" "$2" "$3" $corner
    total=$((total + $(key_coloured "$1" $(($2 + $4)) $(($3 + $5)) 20 20)))
  done
  echo "$total"
}

# dismiss_notice WINDOW-ID: what a user can do to the notice. Alt+F4 does not reach it, as it never
# has the focus (the window manager's close request hides it too, as the widget tests show): it
# stays, and its Close button hides it.
dismiss_notice() {
  timeout 5 xdotool windowactivate --sync "$1" 2>/dev/null || true
  xdotool key --clearmodifiers alt+F4
  check "Alt+F4 does not reach the notice, which never has the focus" not wait_for 2 not viewable "$1"
  click_in "$1" 130 176  # its Close button
  check "its Close button hides it" wait_for 10 not viewable "$1"
}

# x_property_has WINDOW-ID NAME TEXT: the window's X property, as xprop prints it, holds the text.
# (Read whole first: grep -q leaving a pipe early would fail the pipeline under pipefail.)
x_property_has() {
  local value
  value=$(xprop -id "$1" "$2" 2>/dev/null)
  grep -qF "$3" <<<"$value"
}
# never_focused WINDOW-ID: the window says it takes no input and offers no WM_TAKE_FOCUS.
never_focused() {
  x_property_has "$1" WM_HINTS "accepts input or input focus: False" && ! x_property_has "$1" WM_PROTOCOLS WM_TAKE_FOCUS
}
# owned_by_nothing WINDOW-ID: no WM_TRANSIENT_FOR (the toolkit's tool windows named a window never shown).
owned_by_nothing() { x_property_has "$1" WM_TRANSIENT_FOR "not found"; }
# has_icon_of WINDOW-ID SIZE: the window's _NET_WM_ICON holds a picture of SIZE x SIZE.
has_icon_of() { x_property_has "$1" _NET_WM_ICON "Icon ($2 x $2)"; }

# not COMMAND...: succeeds when the command fails (for wait_for and check).
not() { ! "$@"; }
# output_is VALUE COMMAND...: the command prints VALUE. For wait_for, which runs its command anew at
# every look, where a $(...) among its arguments would be read once, before the first.
output_is() {
  local want=$1
  shift
  [ "$("$@" 2>/dev/null)" = "$want" ]
}
# output_at_least NUMBER COMMAND...: the command prints a number of at least NUMBER.
output_at_least() {
  local least=$1 got
  shift
  got=$("$@" 2>/dev/null) && [ "${got:-0}" -ge "$least" ] 2>/dev/null
}

# viewable WINDOW-ID: the window is mapped and seen (an empty id never is: xwininfo would wait for a
# click to choose one).
viewable() { [ -n "$1" ] && xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }

# require COMMAND...: the desktop's parts are installed. When one is missing the test fails if the
# test command promised them (HOSTWARDEN_TEST_REQUIRE_SERVERS=1, its install step brings them), and
# is skipped otherwise (exit 77).
require() {
  local missing=() part
  for part in "$@"; do command -v "$part" >/dev/null || missing+=("$part"); done
  [ ${#missing[@]} = 0 ] && return 0
  if [ "${HOSTWARDEN_TEST_REQUIRE_SERVERS:-}" = 1 ]; then
    echo "FAILED: missing ${missing[*]}, which the test command's install step brings"
    exit 1
  fi
  echo "skipped: missing ${missing[*]} (scripts/install-deps.sh installs them)"
  exit 77
}

# The session a desktop test runs its client in: this user's own on an X display, or the Wayland
# session's user. Sets hw_as_user, session_uid and screenshot.
use_x_session() {
  hw_as_user=(env -u QT_QPA_PLATFORM)
  session_uid=$(id -u)
  screenshot() { import -window root "$1"; }
}
use_wayland_session() {
  session_uid=$(desktop_uid)
  screenshot() { as_desktop_user grim "$1"; }
}

# prepare_client WORK BUILD SOURCE SHOTS: the program copied where the session's user may run it (the
# build tree may lie in a folder of root's own), an account the service does not know ("@@") in
# settings of the test's own, the X display the client shows its windows on (XWayland under sway)
# for the X tools, and the command that starts the client as the session's user (in `client`).
prepare_client() {
  local work=$1 build=$2 source=$3 shots=$4
  cp -r "$build/bin" "$work/program"
  cp "$source/tests/desktop/notification_server.py" "$work/program/"
  chmod -R a+rX "$work/program"
  client_home="$work/client"
  mkdir -p -m 0700 "$client_home/runtime"
  seed_account "$client_home/settings.db" ghost secret1
  chown -R "$session_uid:$session_uid" "$client_home"
  chown "$session_uid" "$shots" "$work"
  touch "$work/client.log"
  chmod 0666 "$work/client.log"
  export DISPLAY
  DISPLAY=$(as_desktop_user printenv DISPLAY)
  client=("${hw_as_user[@]}" XDG_RUNTIME_DIR="$client_home/runtime" HOSTWARDEN_TEST_SETTINGS_DB="$client_home/settings.db"
    HOSTWARDEN_TEST_SERVICE_HOST="http://127.0.0.1:$hw_service_port" LC_ALL=en_US.UTF-8 "$work/program/Hostwarden")
}
