/*
 * Publishes the program's tray icon on the session bus as a StatusNotifierItem. The constructor
 * converts the icon pictures to the protocol's pixmap form once and registers the D-Bus types.
 * Register exports the item and its DBusMenu at fixed paths, claims a per-process service name and
 * announces it to the watcher with a blocking call. The streaming operators give SniPixmap and
 * SniToolTip their structure form, which the property reads depend on. Host calls arrive as
 * scriptable slots; activation and the context menu are put off to the event loop so the bus call
 * is answered first.
 */
#include "shell/StatusNotifierItem.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QMenu>
#include <utility>

#include "shell/DBusMenu.h"

namespace hw {

// Marshals a pixmap as the structure (width, height, bytes), in Qt D-Bus terms (iiay); the
// extraction below must read the fields in the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const SniPixmap& pixmap) {
  argument.beginStructure();
  argument << pixmap.width << pixmap.height << pixmap.argb;
  argument.endStructure();
  return argument;
}

// qDBusRegisterMetaType needs both directions, so this reader exists even though the item only
// sends pixmaps.
const QDBusArgument& operator>>(const QDBusArgument& argument, SniPixmap& pixmap) {
  argument.beginStructure();
  argument >> pixmap.width >> pixmap.height >> pixmap.argb;
  argument.endStructure();
  return argument;
}

// A tooltip is the structure (icon name, pixmaps, title, text), and its pixmaps nest as an array
// of the pixmap structures above.
QDBusArgument& operator<<(QDBusArgument& argument, const SniToolTip& tip) {
  argument.beginStructure();
  argument << tip.iconName << tip.iconPixmaps << tip.title << tip.text;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SniToolTip& tip) {
  argument.beginStructure();
  argument >> tip.iconName >> tip.iconPixmaps >> tip.title >> tip.text;
  argument.endStructure();
  return argument;
}

namespace {

// Upper bound on the blocking RegisterStatusNotifierItem call, so a watcher that never answers
// holds the thread for at most two seconds.
constexpr int kWatcherAnswerMs = 2000;

// Converts to ARGB32 first, so pixel() yields a full QRgb whatever the source format. Each pixel
// becomes four bytes: a 22x22 picture gives 22*22*4 = 1936 bytes.
SniPixmap ToSniPixmap(const QImage& source) {
  const QImage image = source.convertToFormat(QImage::Format_ARGB32);
  SniPixmap pixmap{image.width(), image.height(), {}};
  pixmap.argb.reserve(image.width() * image.height() * 4);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      // The bytes are appended as alpha, red, green, blue explicitly rather than copied from the
      // scan line, whose memory layout on a little-endian host is blue, green, red, alpha.
      for (int value : {qAlpha(pixel), qRed(pixel), qGreen(pixel), qBlue(pixel)}) pixmap.argb.append(char(value));
    }
  }
  return pixmap;
}

// A function-local static runs the registrations on the first call only; later calls do nothing.
// They must happen before a host reads the typed properties, which is why the constructor calls
// this.
void RegisterTypes() {
  static const bool registered = [] {
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmaps>();
    qDBusRegisterMetaType<SniToolTip>();
    DBusMenu::RegisterTypes();
    return true;
  }();
  (void)registered;
}

}  // namespace

// Null images are skipped, so the result may be shorter than the input, and empty for an empty
// input.
SniPixmaps ToSniPixmaps(const QList<QImage>& images) {
  SniPixmaps pixmaps;
  for (const QImage& image : images) {
    if (!image.isNull()) pixmaps.append(ToSniPixmap(image));
  }
  return pixmaps;
}

// The service name carries the process id, so two running instances claim different bus names; the
// suffix is always -1, so a second item in the same process would ask for the same name.
StatusNotifierItem::StatusNotifierItem(const QList<QImage>& icon, const QList<QImage>& attentionIcon, QMenu* menu,
                                       QObject* parent)
    : QObject(parent),
      serviceName_(QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid())),
      icon_(ToSniPixmaps(icon)),
      attentionIcon_(ToSniPixmaps(attentionIcon)),
      menu_(menu),
      dbusMenu_(new DBusMenu(menu, this)) {
  RegisterTypes();
}

StatusNotifierItem::~StatusNotifierItem() { Unregister(); }

QString StatusNotifierItem::Id() const { return QCoreApplication::applicationName(); }
QString StatusNotifierItem::Title() const { return QCoreApplication::applicationName(); }
QString StatusNotifierItem::AttentionAccessibleDesc() const { return Title() + QStringLiteral(": needs attention"); }

// Returns false at once without a session bus. The objects and the name are exported only when the
// item path is still free, so a later call after a watcher reappears only repeats the
// announcement. registered_ follows the watcher's answer: an error, or no reply within
// kWatcherAnswerMs, leaves it false.
bool StatusNotifierItem::Register() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  constexpr auto kExport = QDBusConnection::ExportScriptableContents | QDBusConnection::ExportAllProperties;
  if (!bus.objectRegisteredAt(kItemPath)) {
    bus.registerObject(kItemPath, this, kExport);
    bus.registerObject(kMenuPath, dbusMenu_, kExport);
    bus.registerService(serviceName_);
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kWatcherService, "/StatusNotifierWatcher", kWatcherService,
                                                     "RegisterStatusNotifierItem");
  call << serviceName_;
  registered_ = bus.call(call, QDBus::Block, kWatcherAnswerMs).type() == QDBusMessage::ReplyMessage;
  return registered_;
}

// Does nothing when the item path was never exported, so the destructor's call after a failed or
// skipped Register changes nothing; the name goes before the objects.
void StatusNotifierItem::Unregister() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.objectRegisteredAt(kItemPath)) return;
  bus.unregisterService(serviceName_);
  bus.unregisterObject(kMenuPath);
  bus.unregisterObject(kItemPath);
  registered_ = false;
}

// A repeated value returns before any signal, so only a real change emits; NewStatus carries the
// new text, Active or NeedsAttention.
void StatusNotifierItem::SetNeedsAttention(bool needsAttention) {
  if (needsAttention_ == needsAttention) return;
  needsAttention_ = needsAttention;
  emit NewStatus(Status());
  // Some hosts draw again only when told the picture changed (Xfce's panel kept the attention
  // picture after "Active" without it): one more signal per change, never one per blink.
  emit NewIcon();
}

// The position is ignored. std::exchange clears the member before the queued emit, so an Activate
// without a fresh ProvideXdgActivationToken emits an empty token; the lambda keeps its own copy.
void StatusNotifierItem::Activate(int, int) {
  // After the host's call has been answered: showing the window may wait on the window system.
  // A token is good for one activation only.
  const QByteArray token = std::exchange(activationToken_, {});
  QMetaObject::invokeMethod(this, [this, token] { emit activated(token); }, Qt::QueuedConnection);
}

void StatusNotifierItem::ProvideXdgActivationToken(const QString& token) { activationToken_ = token.toUtf8(); }

void StatusNotifierItem::SecondaryActivate(int, int) {}

// Queued with the menu as context, so the host's call returns before the popup opens, and the call
// is dropped if the menu is destroyed first.
void StatusNotifierItem::ContextMenu(int x, int y) {
  QMetaObject::invokeMethod(menu_, [this, x, y] { menu_->popup(QPoint(x, y)); }, Qt::QueuedConnection);
}

void StatusNotifierItem::Scroll(int, const QString&) {}

}  // namespace hw
