#pragma once
#include <QByteArray>

class QWidget;

namespace hw {

// Gives the focus to a shown window with the activation token of whoever asked for it (a tray
// host's ProvideXdgActivationToken, a launcher's XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID), so
// that the desktop's focus-stealing prevention sees a user's request and lets the window come to
// the front. Without a token the window asks on its own, as before.
// - Wayland: the toolkit's xdg-activation takes the token from XDG_ACTIVATION_TOKEN (and clears it).
// - X11: the token is a startup id. It goes on the window as _NET_STARTUP_ID (the window managers
//   take the launch's time from it), and the launch is reported complete ("remove"), so the
//   launcher stops its busy feedback.
void ActivateWithToken(QWidget& window, const QByteArray& token);

}  // namespace hw
