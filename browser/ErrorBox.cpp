#include "ErrorBox.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

namespace tv {
namespace {

const QString kTitle = QStringLiteral("Torvane");

void Show(QMessageBox::Icon icon, const QString& text) {
  QMessageBox box(icon, kTitle, text, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);  // messages quote names from books and catalogues
  if (icon == QMessageBox::NoIcon) {
    // Plain messages sit in the middle of the screen, whatever is active.
    box.adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = box.frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      box.move(frame.topLeft());
    }
  }
  box.exec();
}

}  // namespace

QString ErrorText(const std::exception& error) {
  QString text = QString::fromUtf8(error.what());
  if (!text.isEmpty() && text.back().unicode() > u'.') text += u'.';
  return text;
}

void ShowErrorBox(const QString& message) { Show(QMessageBox::Critical, message); }

void ShowInformation(const QString& text) { Show(QMessageBox::NoIcon, text); }

}  // namespace tv
