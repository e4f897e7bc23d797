/*
 * Turns exceptions into Russian messages and shows them in modal boxes. ErrorText asks OwnText for
 * a wording, which quotes the error's subject and detail and gets the reason for a system error
 * from SystemReason. An empty answer is the signal to fall back on the exception's own what()
 * text. ShowErrorBox and ShowInformation both end in Show and differ only in the icon, which also
 * decides the placement.
 */
#include "ErrorBox.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include <cerrno>

#include "Error.h"

namespace tv {
namespace {

const QString kTitle = QStringLiteral("Torvane");

void Show(QMessageBox::Icon icon, const QString& text) {
  QMessageBox box(icon, kTitle, text, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);  // messages quote names from books and catalogues
  if (icon == QMessageBox::NoIcon) {
    // Plain messages sit in the middle of the screen, whatever is active.
    box.adjustSize();
    // The frame is measured only after adjustSize has laid the box out; with no screen the box is
    // left where Qt puts it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = box.frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      box.move(frame.topLeft());
    }
  }
  box.exec();
}

QString Quote(const std::string& name) { return u'"' + QString::fromStdString(name) + u'"'; }

// The REASON of an errno, as SystemErrorText gives it in English.
QString SystemReason(int err, const QString& otherwise) {
  switch (err) {
    // 0 means no system error was recorded, so the caller's wording stands in: a MissingFile with
    // 0 ends in «файл недоступен».
    case 0: return otherwise;
    case ENOENT: return QStringLiteral("файл не найден");
    case ENOTDIR: return QStringLiteral("папка не найдена");
    case EACCES:
    case EPERM: return QStringLiteral("нет доступа");
    case EISDIR: return QStringLiteral("это папка");
    case ENOSPC: return QStringLiteral("на диске нет места");
    case EDQUOT: return QStringLiteral("превышена дисковая квота");
    case EROFS: return QStringLiteral("файловая система только для чтения");
    case EFBIG: return QStringLiteral("файл слишком велик");
    default: return QStringLiteral("системная ошибка %1").arg(err);
  }
}

// Our own messages in the window's language; empty for the texts users
// know word for word (shown as they are) and for errors naming nothing.
QString OwnText(const Error& e) {
  const QString name = Quote(e.subject());
  const QString part = Quote(e.detail());
  // Without a subject there is no name to quote, so just two kinds have a wording here; the rest
  // return empty and ErrorText uses what().
  if (e.subject().empty()) {
    if (e.kind() == ErrorKind::TooLarge) return QStringLiteral("Слишком большой объем данных");
    if (e.kind() == ErrorKind::Collation)
      return QStringLiteral("Не удалось подготовить сравнение строк или перекодировку текста");
    return {};
  }
  switch (e.kind()) {
    case ErrorKind::MissingFile:
      return QStringLiteral("Не удалось открыть %1: %2")
          .arg(name, SystemReason(e.systemError(), QStringLiteral("файл недоступен")));
    case ErrorKind::NotCompound: return QStringLiteral("Не удалось открыть %1: это не файл каталога").arg(name);
    case ErrorKind::DamagedFile: return QStringLiteral("Не удалось открыть %1: файл поврежден").arg(name);
    case ErrorKind::Locked: return QStringLiteral("Файл %1 занят другой программой").arg(name);
    case ErrorKind::MissingStream: return QStringLiteral("Не удалось прочитать %1: нет потока %2").arg(name, part);
    case ErrorKind::DamagedStream:
      return QStringLiteral("Не удалось прочитать %1: поток %2 поврежден").arg(name, part);
    case ErrorKind::TooLarge:
      // Both strings go in at one pass, so %1 is the file and %2 the stream wherever they stand,
      // and a % in a file name is not taken for a placeholder.
      return e.detail().empty() ? QStringLiteral("Слишком большой объем данных: %1").arg(name)
                                : QStringLiteral("Поток %2 файла %1 слишком велик").arg(name, part);
    case ErrorKind::WriteFailed:
      return QStringLiteral("Не удалось записать %1: %2")
          .arg(name, SystemReason(e.systemError(), QStringLiteral("ошибка записи")));
    case ErrorKind::SameFile: return QStringLiteral("Нельзя добавить %1: это сам основной каталог").arg(name);
    case ErrorKind::NotChm: return QStringLiteral("Не удалось открыть %1: это не файл CHM").arg(name);
    case ErrorKind::DamagedBook: return QStringLiteral("Не удалось прочитать %1: книга повреждена").arg(name);
    case ErrorKind::CopyFailed:
      return QStringLiteral("Не удалось скопировать %1 в рабочую папку: %2")
          .arg(name, SystemReason(e.systemError(), QStringLiteral("ошибка записи")));
    case ErrorKind::Exists: return QStringLiteral("В рабочей папке уже есть другой файл %1").arg(name);
    // Collation gets this far only when it has a subject. With no default, a compiler can warn of
    // a kind added without a case.
    case ErrorKind::Collation:
    case ErrorKind::InvalidLevel:
    case ErrorKind::Duplicate:
    case ErrorKind::InvalidIndex:
    case ErrorKind::Settings:
    case ErrorKind::Usage: break;
  }
  return {};
}

}  // namespace

QString ErrorText(const std::exception& error) {
  const auto* own = dynamic_cast<const Error*>(&error);
  QString text = own ? OwnText(*own) : QString();
  if (text.isEmpty()) text = QString::fromUtf8(error.what());
  // Compares character codes: a letter or digit lies above '.' and gets a full stop, while a '.',
  // '!' or closing '"' at the end does not. The empty check comes first because back() needs a
  // character.
  if (!text.isEmpty() && text.back().unicode() > u'.') text += u'.';
  return text;
}

void ShowErrorBox(const QString& message) { Show(QMessageBox::Critical, message); }

void ShowInformation(const QString& text) { Show(QMessageBox::NoIcon, text); }

}  // namespace tv
