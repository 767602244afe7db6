#pragma once
#include <cstdint>

class QWidget;
struct xcb_connection_t;

namespace hw {

// On a Wayland session that offers XWayland, the client runs as an X11 program unless the user
// chose a platform (QT_QPA_PLATFORM): Wayland lets no program place its own windows nor keep one
// above the others, and the notice must slide in at the bottom right and stay on top. GNOME, KDE
// and the wlroots compositors (sway) all offer XWayland. Call before the application is made.
void PreferXWayland();

// The program talks to an X server that a Wayland compositor runs (XWayland).
bool OnXWayland();

// The program's connection to the X server; null on other platforms.
xcb_connection_t* X11Connection();
// The atom of that name (XCB_ATOM_NONE when the server does not answer).
uint32_t X11Atom(xcb_connection_t* connection, const char* name);

// Keeps the window off the taskbar and the pager, or gives it its entries again (on X11; elsewhere
// the compositor decides). Call while the window is not mapped, for example from its showEvent:
// the state is read again by the toolkit when it maps the window.
void SetTaskbarEntry(QWidget& window, bool shown);
inline void KeepOffTaskbar(QWidget& window) { SetTaskbarEntry(window, false); }

// The window's kind as the window manager reads it when the window is mapped (on X11): a tool
// window's thin frame (Utility) or a normal window's. The toolkit's own tool windows say the same,
// but name a window that is never shown as their owner (WM_TRANSIENT_FOR), which Mutter refuses.
// Call from the showEvent: the toolkit writes the kind only when the window is made.
enum class WindowKind { Normal, Utility };
void SetWindowKind(QWidget& window, WindowKind kind);

// Keeps the focus from the window whatever the window manager does (on X11). The toolkit says that a
// window which does not accept the focus takes no input (WM_HINTS), but still offers WM_TAKE_FOCUS
// in its protocols, and KWin and Mutter count such a window as one that takes the focus when asked:
// KWin gave it to the notice when the main window closed. The protocol is taken out again.
// Call once the window exists (showEvent); the toolkit writes the protocols only when it makes it.
void NeverTakeFocus(QWidget& window);

}  // namespace hw
