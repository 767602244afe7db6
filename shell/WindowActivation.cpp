#include "shell/WindowActivation.h"

#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

#include "shell/WindowSystem.h"

namespace hw {

namespace {

// The startup-notification protocol's message to every listener on the root window: the text in
// pieces of 20 bytes, the first under _NET_STARTUP_INFO_BEGIN, the rest under _NET_STARTUP_INFO,
// ending with its NUL.
void BroadcastStartupMessage(xcb_connection_t* connection, const QByteArray& text) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (!screen) return;
  const xcb_atom_t begin = X11Atom(connection, "_NET_STARTUP_INFO_BEGIN");
  const xcb_atom_t more = X11Atom(connection, "_NET_STARTUP_INFO");
  const QByteArray bytes = text + '\0';
  for (qsizetype offset = 0; offset < bytes.size(); offset += 20) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 8;
    message.window = screen->root;
    message.type = offset == 0 ? begin : more;
    std::memcpy(message.data.data8, bytes.constData() + offset, size_t(qMin<qsizetype>(20, bytes.size() - offset)));
    xcb_send_event(connection, 0, screen->root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                   reinterpret_cast<const char*>(&message));
  }
}

void UseStartupId(QWidget& window, const QByteArray& startupId) {
  xcb_connection_t* connection = X11Connection();
  if (!connection) return;
  const xcb_atom_t property = X11Atom(connection, "_NET_STARTUP_ID");
  const xcb_atom_t utf8 = X11Atom(connection, "UTF8_STRING");
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window.winId()), property, utf8, 8,
                      uint32_t(startupId.size()), startupId.constData());
  // The id is quoted: the protocol's values may hold blanks and quotes.
  QByteArray quoted = startupId;
  quoted.replace('\\', "\\\\").replace('"', "\\\"");
  BroadcastStartupMessage(connection, "remove: ID=\"" + quoted + "\"");
  xcb_flush(connection);
}

}  // namespace

void ActivateWithToken(QWidget& window, const QByteArray& token) {
  if (!token.isEmpty()) {
    if (QGuiApplication::platformName() == QLatin1String("wayland"))
      qputenv("XDG_ACTIVATION_TOKEN", token);
    else
      UseStartupId(window, token);
  }
  window.activateWindow();
}

}  // namespace hw
