/*
 * Keeps the main window's position, size, maximized state and tree width in QSettings between
 * runs. Restore applies each value as soon as it is read, and a missing one leaves that part of
 * the window as it was. ReadInteger accepts both native integers and numbers kept as text.
 * Unusable values and failed writes are thrown as a Settings error naming a value, so callers of
 * Restore and Save must be ready to catch it.
 */
#include "Placement.h"

#include <QSettings>
#include <QString>
#include <cstdint>
#include <limits>
#include <optional>

#include "Error.h"
#include "MainForm.h"
#include "VersionInfo.h"

namespace tv {
namespace {

constexpr char kLeft[] = "LeftPos";
constexpr char kTop[] = "TopPos";
constexpr char kWidth[] = "Width";
constexpr char kHeight[] = "Height";
constexpr char kState[] = "State";
constexpr char kTreeWidth[] = "TreeWidth";

[[noreturn]] void Fail(const char* format, const char* name) {
  throw Error(ErrorKind::Settings, QString::fromLatin1(format).arg(QLatin1String(name)).toStdString());
}

bool InRange(qlonglong value) {
  return value >= std::numeric_limits<std::int32_t>::min() &&
         value <= std::numeric_limits<std::int32_t>::max();
}

// The stored value as a 32-bit integer; nullopt when there is none.
std::optional<int> ReadInteger(const QSettings& settings, const char* name) {
  if (!settings.contains(QLatin1String(name))) return std::nullopt;
  const QVariant value = settings.value(QLatin1String(name));
  switch (value.typeId()) {
    case QMetaType::Int:
      return value.toInt();
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
      bool ok = false;
      const qlonglong number = value.toLongLong(&ok);
      // Must pass before the cast to int: a stored 3000000000 fits qlonglong but not 32 bits, and
      // is refused.
      if (!ok || !InRange(number)) Fail("Failed to get data for '%1'", name);
      return static_cast<int>(number);
    }
    case QMetaType::QString: {
      // The settings file keeps numbers as text: decimal digits with an
      // optional sign are a number, anything else is text.
      const QString text = value.toString();
      qsizetype digits = (text.startsWith(u'-') || text.startsWith(u'+')) ? 1 : 0;
      // Catches text without digits: "-" has size 1 and digits 1, an empty string has 0 and 0.
      if (digits == text.size()) Fail("Invalid data type for '%1'", name);
      // isDigit also accepts digits of other scripts, so the second test limits them to ASCII.
      // "12a" stops at the "a".
      for (qsizetype i = digits; i < text.size(); ++i)
        if (!text[i].isDigit() || text[i].unicode() > 0x7F) Fail("Invalid data type for '%1'", name);
      bool ok = false;
      const qlonglong number = text.toLongLong(&ok);
      if (!ok || !InRange(number)) Fail("Failed to get data for '%1'", name);
      return static_cast<int>(number);
    }
    default:
      Fail("Invalid data type for '%1'", name);
  }
}

}  // namespace

Placement::Placement()
    : settings_(std::make_unique<QSettings>(QStringLiteral(TORVANE_COMPANY),
                                            QStringLiteral(TORVANE_PRODUCT))) {}

Placement::~Placement() = default;

void Placement::Restore(TMainForm& window) {
  // Picks up changes another process has written to the same settings.
  settings_->sync();
  QRect geometry = window.geometry();
  const auto apply = [&] { window.setGeometry(geometry); };
  // The local rectangle collects the values: moveLeft and moveTop keep the size, setWidth and
  // setHeight keep the corner. If a later value throws, the ones before it stay applied.
  if (const auto v = ReadInteger(*settings_, kLeft)) { geometry.moveLeft(*v); apply(); }
  if (const auto v = ReadInteger(*settings_, kTop)) { geometry.moveTop(*v); apply(); }
  if (const auto v = ReadInteger(*settings_, kWidth)) { geometry.setWidth(*v); apply(); }
  if (const auto v = ReadInteger(*settings_, kHeight)) { geometry.setHeight(*v); apply(); }
  if (const auto v = ReadInteger(*settings_, kState)) {
    const Qt::WindowStates state = window.windowState();
    // Only 1 means maximized; any other number clears that flag. The remaining state bits are
    // kept.
    window.setWindowState(*v == 1 ? (state | Qt::WindowMaximized) : (state & ~Qt::WindowMaximized));
  }
  if (const auto v = ReadInteger(*settings_, kTreeWidth)) window.SetTreeWidth(*v);
}

void Placement::Save(const TMainForm& window) {
  const bool maximized = window.isMaximized();
  // The first value this save will write, used as the name in both error messages.
  const char* first = maximized ? kTreeWidth : kLeft;
  if (!settings_->isWritable()) Fail("Failed to set data for '%1'", first);
  // A maximized window skips its geometry, so the position and size stored earlier survive for
  // when it is no longer maximized.
  if (!maximized) {
    const QRect geometry = window.normalGeometry().isValid() ? window.normalGeometry()
                                                              : window.geometry();
    settings_->setValue(kLeft, geometry.x());
    settings_->setValue(kTop, geometry.y());
    settings_->setValue(kWidth, geometry.width());
    settings_->setValue(kHeight, geometry.height());
  }
  settings_->setValue(kTreeWidth, window.TreeWidth());
  settings_->setValue(kState, maximized ? 1 : 0);
  // setValue may only hold the change in memory, so the status is meaningful for these writes once
  // sync has tried to store them.
  settings_->sync();
  if (settings_->status() != QSettings::NoError) Fail("Failed to set data for '%1'", first);
}

}  // namespace tv
