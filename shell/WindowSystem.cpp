/*
 * Wraps the X11 calls the shell needs: the platform choice made before start-up, the xcb
 * connection and atoms, and edits of a window's _NET_WM_STATE, _NET_WM_WINDOW_TYPE and
 * WM_PROTOCOLS. Each window helper returns without doing anything when there is no X11 connection,
 * so callers need not check the platform. Each property write replaces the whole list and flushes
 * at once, so it reaches the server before the toolkit maps the window.
 */
#include "shell/WindowSystem.h"

#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <xcb/xcb.h>

namespace hw {

namespace {

bool HasValue(const char* name) { return !qEnvironmentVariableIsEmpty(name); }

// Reads at most 64 four-byte values of an ATOM-typed property. A missing property, a wrong type or
// format, or a failed request yields an empty list; free on a null reply does nothing.
std::vector<xcb_atom_t> AtomsOf(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
  const xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 64);
  xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
  std::vector<xcb_atom_t> atoms;
  if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
    const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    // The value length is given in bytes, hence the division: 12 bytes give 3 atoms.
    atoms.assign(values, values + xcb_get_property_value_length(reply) / sizeof(xcb_atom_t));
  }
  free(reply);
  return atoms;
}

}  // namespace

// A platform the user set is never overridden. A Wayland session is recognised by WAYLAND_DISPLAY
// or by XDG_SESSION_TYPE, and xcb is forced only when DISPLAY is also set; without DISPLAY the
// toolkit's default stands.
void PreferXWayland() {
  if (HasValue("QT_QPA_PLATFORM")) return;
  const bool waylandSession = HasValue("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland";
  if (waylandSession && HasValue("DISPLAY")) qputenv("QT_QPA_PLATFORM", "xcb");
}

// True only when the application runs on xcb while a Wayland display is set; a plain X11 session
// without WAYLAND_DISPLAY gives false.
bool OnXWayland() {
  return QGuiApplication::platformName() == QLatin1String("xcb") && HasValue("WAYLAND_DISPLAY");
}

// Null before the QGuiApplication exists or when the platform is not X11, because the native
// interface is then absent.
xcb_connection_t* X11Connection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// The only_if_exists flag is 0, so the server creates the name when it does not know it yet; a
// failed request gives XCB_ATOM_NONE.
uint32_t X11Atom(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  free(reply);
  return atom;
}

// Asks the window manager to add or remove the states of a mapped window (the protocol's client
// message).
void ChangeStatesOfMappedWindow(xcb_connection_t* connection, xcb_window_t id, xcb_atom_t state, bool add,
                                xcb_atom_t first, xcb_atom_t second) {
  // The message goes to the root window with the substructure masks. data32 holds the action (1
  // add, 0 remove) and the two state atoms before the source field.
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (!screen) return;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = id;
  message.type = state;
  message.data.data32[0] = add ? 1 : 0;
  message.data.data32[1] = first;
  message.data.data32[2] = second;
  message.data.data32[3] = 1;  // from an application
  xcb_send_event(connection, 0, screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection);
}

// Edits the state list the window already has rather than writing a fresh one, so other states
// stay. When shown, each skip atom is removed if present; when hidden, it is added only if absent,
// so no atom is ever listed twice.
void SetTaskbarEntry(QWidget& window, bool shown) {
  xcb_connection_t* connection = X11Connection();
  if (!connection) return;
  const auto id = xcb_window_t(window.winId());
  const xcb_atom_t state = X11Atom(connection, "_NET_WM_STATE");
  const xcb_atom_t skipTaskbar = X11Atom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
  const xcb_atom_t skipPager = X11Atom(connection, "_NET_WM_STATE_SKIP_PAGER");
  std::vector<xcb_atom_t> atoms = AtomsOf(connection, id, state);
  for (const xcb_atom_t atom : {skipTaskbar, skipPager}) {
    const auto found = std::find(atoms.begin(), atoms.end(), atom);
    if (shown && found != atoms.end()) atoms.erase(found);
    if (!shown && found == atoms.end()) atoms.push_back(atom);
  }
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()),
                      atoms.data());
  xcb_flush(connection);
  // A window manager that has not yet seen an earlier hide of this window removes the state when it
  // does (a withdrawn window keeps none): once the window is mapped, it is asked again.
  QMetaObject::invokeMethod(
      &window,
      [&window, connection, id, state, shown, skipTaskbar, skipPager] {
        // Runs after the current event is handled. It asks only while the window is visible and
        // still has the same native window, since a recreated window has a new id; the action is
        // !shown, so a shown window asks for the skip states to be removed.
        if (window.isVisible() && window.winId() == id)
          ChangeStatesOfMappedWindow(connection, id, state, !shown, skipTaskbar, skipPager);
      },
      Qt::QueuedConnection);
}

// Writes a one-atom type list; every kind other than Utility is written as NORMAL.
void SetWindowKind(QWidget& window, WindowKind kind) {
  xcb_connection_t* connection = X11Connection();
  if (!connection) return;
  const xcb_atom_t type = X11Atom(connection, "_NET_WM_WINDOW_TYPE");
  const xcb_atom_t value =
      X11Atom(connection, kind == WindowKind::Utility ? "_NET_WM_WINDOW_TYPE_UTILITY" : "_NET_WM_WINDOW_TYPE_NORMAL");
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window.winId()), type, XCB_ATOM_ATOM, 32, 1,
                      &value);
  xcb_flush(connection);
}

// Removes only WM_TAKE_FOCUS and keeps the other protocols in order. When the list does not hold
// it, kept equals end and nothing is written.
void NeverTakeFocus(QWidget& window) {
  xcb_connection_t* connection = X11Connection();
  if (!connection) return;
  const auto id = xcb_window_t(window.winId());
  const xcb_atom_t protocols = X11Atom(connection, "WM_PROTOCOLS");
  const xcb_atom_t takeFocus = X11Atom(connection, "WM_TAKE_FOCUS");
  std::vector<xcb_atom_t> atoms = AtomsOf(connection, id, protocols);
  const auto kept = std::remove(atoms.begin(), atoms.end(), takeFocus);
  if (kept == atoms.end()) return;
  atoms.erase(kept, atoms.end());
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, protocols, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()),
                      atoms.data());
  xcb_flush(connection);
}

}  // namespace hw
