#include "shell/DesktopNotification.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace hw {

namespace {

// The protocol's body may carry markup on some servers; the service's words are never markup.
QString EscapedForBody(const QString& text) { return text.toHtmlEscaped(); }

// Long enough for a notification service that the bus starts on demand.
constexpr int kAnswerMs = 25000;

}  // namespace

void RaiseDesktopNotification(const QString& title, const QString& text, QObject* context,
                              std::function<void(const QString& why)> unseen) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    const QString why = QStringLiteral("no session bus: ") + bus.lastError().message();
    QMetaObject::invokeMethod(context, [unseen, why] { unseen(why); }, Qt::QueuedConnection);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                     "org.freedesktop.Notifications", "Notify");
  const QVariantMap hints{{"urgency", QVariant::fromValue(uchar(1))},
                          {"desktop-entry", QStringLiteral("hostwarden")}};
  call << QCoreApplication::applicationName() << uint(0) << QString() << title << EscapedForBody(text) << QStringList()
       << hints << int(-1);
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kAnswerMs), context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, unseen] {
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError()) unseen(reply.error().name() + QStringLiteral(": ") + reply.error().message());
  });
}

}  // namespace hw
