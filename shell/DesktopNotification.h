#pragma once
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

namespace hw {

// A button of a desktop notification: its key on the bus, its label, and what choosing it does.
struct NotificationAction {
  QString key;
  QString label;
  std::function<void()> run;
};

// Raises a desktop notification (org.freedesktop.Notifications on the session bus) with the title
// and the text as plain text, without waiting for the answer. When nobody takes it (no session bus,
// no notification service on it, or the service answers with an error), `unseen` is called with
// the reason, once it is known, unless `context` is gone by then: the caller shows the user
// something else. The actions are offered as the notification's buttons (where the service shows
// any); choosing one runs it.
void RaiseDesktopNotification(const QString& title, const QString& text, QObject* context,
                              std::function<void(const QString& why)> unseen,
                              const QList<NotificationAction>& actions = {});

}  // namespace hw
