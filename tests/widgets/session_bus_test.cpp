// What the client says and hears on the session bus, on a bus of the test's own: the tray item as
// a host reads and calls it, and the desktop notification that nobody takes.
#include <gtest/gtest.h>

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <fstream>

#include "fixtures/ChildProcess.h"
#include "fixtures/TempDir.h"
#include "shell/Artwork.h"
#include "shell/DesktopNotification.h"
#include "shell/StatusNotifierItem.h"
#include "widgets/support/WindowsFixture.h"

namespace {

using namespace std::chrono_literals;

// A session bus for this test program, started before the program first asks for one (the toolkit
// connects once, to the address it finds then) and stopped at its end.
class PrivateSessionBus : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string socket = folder_.File("bus");
    const std::string address = "unix:path=" + socket;
    // A bus that starts no service on demand: a desktop's notification service installed on the
    // machine must not answer for the one this test has or has not.
    std::ofstream(folder_.File("bus.conf"))
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>" << address << "</listen>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    daemon_ = std::make_unique<hwtest::ChildProcess>(
        "/usr/bin/dbus-daemon", folder_.path(), std::map<std::string, std::string>{},
        std::vector<std::string>{"--config-file=" + folder_.File("bus.conf"), "--nofork", "--nopidfile"});
    ASSERT_TRUE(hwtest::WaitUntil([&] { return std::filesystem::exists(socket); }, 10s)) << "dbus-daemon did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
  }
  void TearDown() override { daemon_.reset(); }

  // A second client of the bus: the host, or a notification service, as another program.
  static QDBusConnection Peer(const QString& name) {
    return QDBusConnection::connectToBus(QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")), name);
  }

 private:
  hwtest::TempDir folder_;
  std::unique_ptr<hwtest::ChildProcess> daemon_;
};

[[maybe_unused]] const auto* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);

QVariant ItemProperty(QDBusConnection& host, const QString& service, const char* name) {
  QDBusMessage get = QDBusMessage::createMethodCall(service, hw::StatusNotifierItem::kItemPath,
                                                    "org.freedesktop.DBus.Properties", "Get");
  get << QStringLiteral("org.kde.StatusNotifierItem") << QString(name);
  const QDBusMessage reply = host.call(get, QDBus::BlockWithGui, 5000);  // the item answers on this thread
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << name << ": " << reply.errorMessage().toStdString();
  return reply.arguments().isEmpty() ? QVariant() : reply.arguments().first().value<QDBusVariant>().variant();
}

// The widths of the pictures of an icon property, read as a host reads its a(iiay).
QList<int> PictureWidths(const QVariant& value) {
  const QDBusArgument argument = value.value<QDBusArgument>();
  QList<int> widths;
  argument.beginArray();
  while (!argument.atEnd()) {
    int width = 0;
    int height = 0;
    QByteArray argb;
    argument.beginStructure();
    argument >> width >> height >> argb;
    argument.endStructure();
    EXPECT_EQ(argb.size(), width * height * 4) << width;
    widths.append(width);
  }
  argument.endArray();
  return widths;
}

// The item as a host meets it: its pictures at every size it is drawn at (each drawn, not the small
// one blown up), the descriptions GNOME's extension reads at each change, and the activation token
// that the host hands over before its Activate.
TEST(StatusNotifierItemOnTheBus, PicturesDescriptionsAndTheHostsActivationToken) {
  QMenu menu;
  const QList<QImage> logo = hw::LoadLogo();
  hw::StatusNotifierItem item(logo, logo, &menu);
  item.Register();  // no watcher on this bus: the item is still there to be read
  const QString service = QDBusConnection::sessionBus().baseService();
  QDBusConnection host = PrivateSessionBus::Peer("host");

  const QList<int> sizes{16, 22, 24, 32, 44, 48, 64, 96};
  EXPECT_EQ(PictureWidths(ItemProperty(host, service, "IconPixmap")), sizes);
  const QImage small = logo.first();
  for (const QImage& picture : logo) {
    const QImage blownUp = small.scaled(picture.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (picture.width() > small.width()) {
      EXPECT_NE(picture, blownUp) << picture.width() << " is the 16 scaled up";
    }
  }
  EXPECT_EQ(ItemProperty(host, service, "IconAccessibleDesc").toString(), QCoreApplication::applicationName());
  EXPECT_FALSE(ItemProperty(host, service, "AttentionAccessibleDesc").toString().isEmpty());

  QSignalSpy activations(&item, &hw::StatusNotifierItem::activated);
  auto call = [&](const char* method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, hw::StatusNotifierItem::kItemPath,
                                                          "org.kde.StatusNotifierItem", method);
    message.setArguments(arguments);
    const QDBusMessage reply = host.call(message, QDBus::BlockWithGui, 5000);
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << method << ": " << reply.errorMessage().toStdString();
  };
  call("ProvideXdgActivationToken", {QStringLiteral("click-token_TIME42")});
  call("Activate", {0, 0});
  ASSERT_TRUE(QTest::qWaitFor([&] { return activations.count() == 1; }, 5000));
  EXPECT_EQ(activations.at(0).at(0).toByteArray(), "click-token_TIME42");
  call("Activate", {0, 0});
  ASSERT_TRUE(QTest::qWaitFor([&] { return activations.count() == 2; }, 5000));
  EXPECT_EQ(activations.at(1).at(0).toByteArray(), "") << "a token is good for one activation";
}

// A notification service of the test's own, on its own connection: it takes the notification or
// answers with an error.
class FakeNotifications : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  explicit FakeNotifications(bool fails) : fails_(fails) {}
  int received = 0;

 public slots:
  uint Notify(const QString&, uint, const QString&, const QString&, const QString&, const QStringList&,
              const QVariantMap&, int) {
    ++received;
    if (fails_) sendErrorReply(QStringLiteral("org.freedesktop.Notifications.Error.Busy"), "too many notifications");
    return uint(received);
  }

 private:
  bool fails_;
};

// A notification service that tells of the user's choice at once: its signal goes out before its
// answer, which names the notification.
class ChoosingNotifications : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  static constexpr uint kId = 7;

 public slots:
  uint Notify(const QString&, uint, const QString&, const QString&, const QString&, const QStringList& actions,
              const QVariantMap&, int) {
    QDBusMessage chosen = QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                                     "ActionInvoked");
    chosen << kId << actions.value(0);
    connection().send(chosen);
    return kId;
  }
};

// The choice is made however the program is handed the signal and the answer, which reach it by
// different ways: one delivered before the other was once lost (the "Do not remind" button did nothing).
TEST(NotificationChoice, MadeAtOnceIsNotLost) {
  QDBusConnection server = PrivateSessionBus::Peer("choosing-notifications");
  ChoosingNotifications service;
  ASSERT_TRUE(server.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(server.registerService("org.freedesktop.Notifications"));
  QObject context;
  int chosen = 0;
  hw::RaiseDesktopNotification("Hostwarden", "Our DDNS service will be 15 days close", &context,
                               [](const QString& why) { ADD_FAILURE() << why.toStdString(); },
                               {{"do-not-remind", "Do not remind", [&] { ++chosen; }}});
  EXPECT_TRUE(QTest::qWaitFor([&] { return chosen == 1; }, 10000));
  server.unregisterService("org.freedesktop.Notifications");
  QDBusConnection::disconnectFromBus(server.name());
}

// Without a tray, attention is a desktop notification. Where nobody takes it, the main window comes
// up instead (un-minimised, not focused): the user must see the program some way.
using UnseenNotification = WindowsFixture;

TEST_F(UnseenNotification, BringsTheMainWindowUp) {
  enum class Service { None, Failing, Taking };
  struct Case {
    const char* name;
    Service service;
    bool windowComesUp;
  };
  const Case cases[] = {{"no notification service on the bus", Service::None, true},
                        {"a service that answers with an error", Service::Failing, true},
                        {"a service that takes it", Service::Taking, false}};
  for (const Case& c : cases) {
    QDBusConnection server = PrivateSessionBus::Peer(QString("notifications-%1").arg(int(c.service)));
    FakeNotifications fake(c.service == Service::Failing);
    if (c.service != Service::None) {
      ASSERT_TRUE(server.registerObject("/org/freedesktop/Notifications", &fake, QDBusConnection::ExportAllSlots));
      ASSERT_TRUE(server.registerService("org.freedesktop.Notifications")) << c.name;
    }
    hw::TForm1& form = *main;
    form.CoolTrayIcon1->SetVisible(true);
    form.CoolTrayIcon1->UseHost(hw::TrayHostKind::None);
    form.showMinimized();
    ASSERT_TRUE(form.isMinimized());
    form.CoolTrayIcon1->StartBlinking("The service does not know this account.");
    if (c.windowComesUp) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return !form.isMinimized(); }, 10000)) << c.name;
      EXPECT_TRUE(form.isVisible()) << c.name;
    } else {
      EXPECT_TRUE(QTest::qWaitFor([&] { return fake.received == 1; }, 10000)) << c.name;
      // The service's answer is in: a call from its connection is answered after it, and what the
      // answer set off runs with the events that follow.
      const QDBusMessage ping = QDBusMessage::createMethodCall(QDBusConnection::sessionBus().baseService(), "/",
                                                               "org.freedesktop.DBus.Peer", "Ping");
      EXPECT_EQ(server.call(ping, QDBus::BlockWithGui, 5000).type(), QDBusMessage::ReplyMessage);
      QCoreApplication::processEvents();
      EXPECT_TRUE(form.isMinimized()) << c.name;
    }
    if (c.service == Service::Failing) {
      EXPECT_EQ(fake.received, 1) << c.name;
    }
    form.CoolTrayIcon1->StopBlinking();
    server.unregisterService("org.freedesktop.Notifications");
    QDBusConnection::disconnectFromBus(server.name());
  }
}

}  // namespace

#include "session_bus_test.moc"
