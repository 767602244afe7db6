#include "shell/DesktopNotification.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <optional>
#include <utility>

namespace hw {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// The protocol's body may carry markup on some servers; the service's words are never markup.
QString EscapedForBody(const QString& text) { return text.toHtmlEscaped(); }

// Long enough for a notification service that the bus starts on demand.
constexpr int kAnswerMs = 25000;

}  // namespace

// Waits for the user's choice among one notification's actions; gone with the notification. It
// listens before the notification is sent: the service's answer, which names the notification, comes
// before any choice on the bus, but a choice made at once could precede a listener made later.
class NotificationActions : public QObject {
  Q_OBJECT

 public:
  NotificationActions(QList<NotificationAction> actions, QObject* parent)
      : QObject(parent), actions_(std::move(actions)) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(kService, kPath, kService, "ActionInvoked", this, SLOT(Invoked(uint, QString)));
    bus.connect(kService, kPath, kService, "NotificationClosed", this, SLOT(Closed(uint, uint)));
  }
  // The notification's id, from the service's answer; a choice that reached us before it is made now.
  void Name(uint id) {
    id_ = id;
    const QList<std::pair<uint, QString>> early = std::exchange(early_, {});
    for (const auto& [chosenId, key] : early) Invoked(chosenId, key);
  }

 private slots:
  void Invoked(uint id, const QString& key) {
    // The answer comes first on the bus, but the two are handed to this thread by different ways, so a
    // choice made at once may be delivered before the answer: kept (a few) until the id is known.
    if (!id_) {
      if (early_.size() < kEarlyChoicesKept) early_.append({id, key});
      return;
    }
    if (id != *id_) return;
    for (const NotificationAction& action : actions_) {
      if (action.key == key) action.run();
    }
  }
  void Closed(uint id, uint) {
    if (id_ && id == *id_) deleteLater();
  }

 private:
  static constexpr qsizetype kEarlyChoicesKept = 8;  // other programs' notifications may be chosen too
  std::optional<uint> id_;
  QList<NotificationAction> actions_;
  QList<std::pair<uint, QString>> early_;
};

void RaiseDesktopNotification(const QString& title, const QString& text, QObject* context,
                              std::function<void(const QString& why)> unseen,
                              const QList<NotificationAction>& actions) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    const QString why = QStringLiteral("no session bus: ") + bus.lastError().message();
    QMetaObject::invokeMethod(context, [unseen, why] { unseen(why); }, Qt::QueuedConnection);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
  const QVariantMap hints{{"urgency", QVariant::fromValue(uchar(1))},
                          {"desktop-entry", QStringLiteral("hostwarden")}};
  QStringList offered;  // key, label, key, label, ...
  for (const NotificationAction& action : actions) offered << action.key << action.label;
  call << QCoreApplication::applicationName() << uint(0) << QString() << title << EscapedForBody(text) << offered
       << hints << int(-1);
  auto* choices = actions.isEmpty() ? nullptr : new NotificationActions(actions, context);
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kAnswerMs), context);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, unseen, choices] {
    watcher->deleteLater();
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError()) {
      delete choices;
      return unseen(reply.error().name() + QStringLiteral(": ") + reply.error().message());
    }
    if (choices) choices->Name(reply.value());
  });
}

}  // namespace hw

#include "DesktopNotification.moc"
