#include "lifetime/Unit3.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>
#include <QUrl>

#include "BuildConfig.h"
#include "core/AccountKeeper.h"
#include "lifetime/ClosingSchedule.h"
#include "platform/UserLanguage.h"
#include "settings/SettingsStore.h"
#include "shell/Artwork.h"
#include "shell/DesktopNotification.h"
#include "shell/HandlerWiring.h"
#include "shell/PaletteColor.h"
#include "shell/WindowFont.h"
#include "shell/WindowShape.h"
#include "shell/WindowSystem.h"

namespace hw {

TForm3* Form3 = nullptr;

namespace {

QFont PixelFont(const char* family, int pixels, bool bold) {
  QFont font(family);
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

template <typename Widget>
Widget* Place(Widget* widget, int left, int top, int width, int height) {
  widget->setGeometry(left, top, width, height);
  return widget;
}

}  // namespace

TForm3::TForm3(QWidget* parent) : QWidget(parent) {
  // Borderless, always on top, never focused; off the taskbar by its window state (showEvent). Not a
  // tool window: the toolkit names a tool window transient for a window that is never shown, which
  // Mutter refuses ("Invalid WM_TRANSIENT_FOR"). Under XWayland the compositor would place a
  // managed window where it likes (sway: the centre) and give it the focus: there it goes around
  // the window manager, placed where it asks, above the others, never focused.
  Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;
  if (OnXWayland()) flags |= Qt::X11BypassWindowManagerHint;
  setWindowFlags(flags);
  setAttribute(Qt::WA_ShowWithoutActivating);  // and mapped with a user time of 0: no focus on showing
  // A compositor does not cut windows to their shape: the corners are see-through by their alpha
  // (under XWayland, and natively on Wayland where the notice comes as a window only when no
  // notification service takes its text).
  if (OnXWayland() || QGuiApplication::platformName() == QLatin1String("wayland"))
    setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(255, 200);
  move(1363, 208);
  setFont(WindowFont());
  setAutoFillBackground(!testAttribute(Qt::WA_TranslucentBackground));
  SetPaletteColor(*this, QPalette::Window, QColor(255, 0, 255));

  // The picture is decoded when the notice is first shown (showEvent).
  JvImage1 = Place(new PlainLabel(this), 0, 0, 254, 200);

  Label1 = Place(new PlainLabel(this), 6, 20, 249, 56);
  Label1->setAlignment(Qt::AlignCenter);
  Label1->setFont(PixelFont("Verdana", 16, true));
  SetPaletteColor(*Label1, QPalette::WindowText, Qt::black);

  Label2 = Place(new ClickableLabel("Find other DDNS", this), 8, 121, 241, 13);
  Label2->setAlignment(Qt::AlignCenter);
  QFont link = WindowFont();
  link.setBold(true);
  link.setUnderline(true);
  Label2->setFont(link);
  SetPaletteColor(*Label2, QPalette::WindowText, Qt::blue);
  Label2->setCursor(Qt::PointingHandCursor);

  Label3 = Place(new ClickableLabel("Do not remind", this), 104, 143, 81, 13);
  Button1 = Place(new QPushButton("Close", this), 101, 168, 59, 17);
  CheckBox1 = Place(new QCheckBox(this), 80, 142, 13, 15);
  // The controls draw their frames from the desktop's colours: derived from the window's magenta
  // colour key, they were framed in magenta.
  for (QWidget* control : {static_cast<QWidget*>(Button1), static_cast<QWidget*>(CheckBox1)})
    SetPaletteColor(*control, QPalette::Window, QApplication::palette(control).color(QPalette::Window));
  setTabOrder(Button1, CheckBox1);

  WireHandler(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
  WireHandler(Label2, &ClickableLabel::clicked, this, &TForm3::Label2Click);
  WireHandler(Label3, &ClickableLabel::clicked, this, &TForm3::Label3Click);
  WireHandler(CheckBox1, &QCheckBox::toggled, this, &TForm3::CheckBox1Click);
}

void TForm3::FormCreate() {
  if (UserDefaultLangId() != kTraditionalChineseLangId) return;
  Label3->setText(QString::fromUtf8("不再提醒"));
  Label2->setText(QString::fromUtf8("找尋其他免費的DDNS服務"));
  Button1->setText(QString::fromUtf8("關閉"));
}

void TForm3::SlideInNotice() {
  if (QGuiApplication::platformName() == QLatin1String("wayland")) return NotifyInstead();
  show();
  raise();
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  move(SlidePosition(area, size(), 0).x(), y());
  for (int step = 0; step < kSlideSteps; ++step) {
    move(SlidePosition(area, size(), step));
    repaint();
  }
}

// A program on Wayland may neither place its window nor keep it above the others, and a tiling
// compositor would give the notice half the screen and the focus. The desktop's notifications do
// what the notice does there: they stand in a corner, above the rest, and take no focus. Only where
// no notification service answers does the notice come as a window, placed by the compositor: its
// reminder choice and link must stay reachable.
void TForm3::NotifyInstead() {
  QString text = Label1->text();
  text.remove('\r');
  // The notice's link and reminder choice as the notification's buttons.
  const QList<NotificationAction> actions{{"find", Label2->text(), [this] { Label2Click(); }},
                                          {"do-not-remind", Label3->text(), [this] { CheckBox1->setChecked(true); }}};
  const auto unseen = [this](const QString& why) {
    WriteJournalLine("the notice could not be shown as a desktop notification (" + why.toStdString() +
                     "); it is shown as a window instead");
    show();
  };
  RaiseDesktopNotification(QCoreApplication::applicationName(), text, this, unseen, actions);
}

// The area without the desktop's panels, wherever it lies among several monitors: a panel at the
// bottom would otherwise cover the notice and its Close button.
QPoint TForm3::SlidePosition(const QRect& area, QSize window, int step) {
  return {area.x() + area.width() - window.width(),
          area.y() + area.height() - window.height() + kSlideStartBelow - step};
}

void TForm3::Button1Click() { hide(); }

QString TForm3::SearchAddress() { return QString(build::kSearchHost) + "/search?q=free+ddns"; }

void TForm3::Label2Click() {
  QDesktopServices::openUrl(QUrl::fromUserInput(SearchAddress()));  // a failure is not reported
}

void TForm3::Label3Click() { CheckBox1->toggle(); }

void TForm3::CheckBox1Click() {
  SettingsAccess settings;
  if (settings.OpenSettings(false)) settings.WriteFlag("Remind", !CheckBox1->isChecked());
}

void TForm3::showEvent(QShowEvent* event) {
  if (JvImage1->pixmap().isNull()) {
    const QImage background = LoadArtwork(":/notice.png").toImage();
    if (testAttribute(Qt::WA_TranslucentBackground)) {
      JvImage1->setPixmap(QPixmap::fromImage(background));
    } else {
      // Cut to the artwork's shape (its rounded corners and the column right of it stay out).
      const ShapedPicture shaped = ShapeByAlpha(background);
      JvImage1->setPixmap(shaped.picture);
      setMask(shaped.shape);
    }
  }
  KeepOffTaskbar(*this);
  NeverTakeFocus(*this);
  QWidget::showEvent(event);
}

void TForm3::closeEvent(QCloseEvent* event) { QWidget::closeEvent(event); }

}  // namespace hw
