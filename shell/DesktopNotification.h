#pragma once
#include <QObject>
#include <QString>
#include <functional>

namespace hw {

// Raises a desktop notification (org.freedesktop.Notifications on the session bus) with the title
// and the text as plain text, without waiting for the answer. When nobody takes it (no session bus,
// no notification service on it, or the service answers with an error), `unseen` is called with
// the reason, once it is known, unless `context` is gone by then: the caller shows the user
// something else.
void RaiseDesktopNotification(const QString& title, const QString& text, QObject* context,
                              std::function<void(const QString& why)> unseen);

}  // namespace hw
