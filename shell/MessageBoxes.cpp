#include "shell/MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>

#include "shell/TestBuild.h"

namespace hw {
namespace {

class DialogBoxes : public MessageBoxes {
 public:
  BoxAnswer Show(const BoxRequest& request) override {
    QMessageBox box(IconOf(request.icon), QString::fromStdString(request.title), QString::fromStdString(request.text),
                    QMessageBox::NoButton, QApplication::activeWindow());
    // A box without a window to belong to (at start-up, or from the tray) stands as a window of its
    // own: as a dialog the toolkit would name a window that is never shown as its owner
    // (WM_TRANSIENT_FOR), which Mutter refuses ("Invalid WM_TRANSIENT_FOR window").
    if (!box.parentWidget()) box.setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    box.setTextFormat(Qt::PlainText);  // messages quote the service's status lines
    if (request.buttons == BoxButtons::OkCancel) {
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      box.setEscapeButton(QMessageBox::Cancel);
      box.setDefaultButton(request.defaultAnswer == BoxAnswer::Ok ? QMessageBox::Ok : QMessageBox::Cancel);
      return box.exec() == QMessageBox::Ok ? BoxAnswer::Ok : BoxAnswer::Cancel;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return BoxAnswer::Ok;
  }

 private:
  static QMessageBox::Icon IconOf(BoxIcon icon) {
    switch (icon) {
      case BoxIcon::Error: return QMessageBox::Critical;
      case BoxIcon::None: return QMessageBox::NoIcon;
      case BoxIcon::Information: break;
    }
    return QMessageBox::Information;
  }
};

std::unique_ptr<MessageBoxes>& Installed() {
  static std::unique_ptr<MessageBoxes> boxes;
  return boxes;
}

}  // namespace

std::unique_ptr<MessageBoxes> MakeDialogBoxes() { return std::make_unique<DialogBoxes>(); }

MessageBoxes& Boxes() {
  auto& boxes = Installed();
  if (!boxes) {
    if (TestTraceEnabled())
      boxes = MakeTracedBoxes();
    else
      boxes = MakeDialogBoxes();
  }
  return *boxes;
}

std::unique_ptr<MessageBoxes> SetBoxes(std::unique_ptr<MessageBoxes> boxes) {
  auto previous = std::move(Installed());
  Installed() = std::move(boxes);
  return previous;
}

void ShowInformation(const std::string& text) { Boxes().Show({"Information", text, BoxIcon::Information}); }

}  // namespace hw
