#!/usr/bin/env bash
# The client package on a machine of its own and the users it meets there: installed with dpkg in a
# root that is an overlay of this machine's (so the libraries it needs are there and nothing of the
# machine changes), as "sudo apt install" does, by alice. The package adds the person installing to
# the group that may keep the machine's account, without a step by hand; bob, a desktop user outside
# it, is told at start why he cannot register and the command that mends it, instead of a program
# that offers nothing and says nothing.
#   group_test.sh CLIENT-DEB SERVICE-URL
# Skipped (77) when not root: the root of its own is a mount, and dpkg installs as root.
set -euo pipefail
deb=$(realpath "$1")
url=$2
if [ "$(id -u)" -ne 0 ]; then echo "skipped: dpkg installs as root"; exit 77; fi
work=$(mktemp -d /var/tmp/hostwarden-group-XXXXXX)
trap 'rm -rf "$work"' EXIT
export deb url work

unshare --mount --propagation private bash -s <<'INSIDE'
set -euo pipefail
fail() { echo "FAILED: $*"; exit 1; }
root=$work/root
mkdir -p "$work/upper" "$work/overlay-work" "$root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/overlay-work" "$root"
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"  # the network adapters that identify the machine
mount -t tmpfs tmpfs "$root/tmp"
in_root() { chroot "$root" env DEBIAN_FRONTEND=noninteractive LC_ALL=C "$@"; }
in_root useradd -m alice
in_root useradd -m bob
cp "$deb" "$root/tmp/client.deb"
in_root env SUDO_USER=alice dpkg -i /tmp/client.deb >"$work/dpkg.txt" 2>&1 || { cat "$work/dpkg.txt"; fail "dpkg -i"; }
in_root id -nG alice | grep -qw hostwarden || fail "the person installing is not in the group: $(in_root id -nG alice)"
in_root id -nG bob | grep -qw hostwarden && fail "bob was added to the group too"
grep -q "alice may now keep this computer's host name" "$work/dpkg.txt" || fail "the installation does not say whom it added"

# start_as USER: the installed client's start-up for that user, with the groups of a new login, until
# its event loop (then Exit). Its trace in /tmp/USER/trace.
start_as() {
  local user=$1
  mkdir -p "$root/tmp/$user"
  in_root chown "$user:" "/tmp/$user"
  chmod 700 "$root/tmp/$user"
  in_root setpriv --reuid="$user" --regid="$user" --init-groups env QT_QPA_PLATFORM=offscreen \
    XDG_RUNTIME_DIR="/tmp/$user" LC_ALL=C.UTF-8 HOSTWARDEN_TEST_TRACE="/tmp/$user/trace" \
    HOSTWARDEN_TEST_SETTINGS_DB=/var/lib/hostwarden/settings.db \
    HOSTWARDEN_TEST_SERVICE_HOST="$url" HOSTWARDEN_TEST_ACTIONS=Exit1 \
    timeout 60 /usr/bin/hostwarden >"$work/$user.log" 2>&1 || fail "the client did not end well for $user: $(cat "$work/$user.log")"
  grep -q "event loop" "$root/tmp/$user/trace" || fail "no event loop for $user: $(cat "$work/$user.log")"
}
start_as bob
grep -qF 'An administrator adds you with "sudo adduser bob hostwarden"; then log out and in again.' "$root/tmp/bob/trace" ||
  fail "bob was not told: $(cat "$root/tmp/bob/trace")"
grep -qF "ERROR: the settings /var/lib/hostwarden/settings.db may be changed only by the group hostwarden, and the user bob is not in it" \
  "$work/bob.log" || fail "bob's log does not say why: $(cat "$work/bob.log")"
start_as alice
grep -q "^box" "$root/tmp/alice/trace" && fail "alice, in the group, was shown a box: $(cat "$root/tmp/alice/trace")"
[ -s "$root/var/lib/hostwarden/settings.db" ] || fail "alice's start made no key in the settings"
echo "the installing user joined the group; a user outside it was told why and what to do"
INSIDE
