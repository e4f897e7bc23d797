#include "Fonts.h"

#include <QString>
#include <QStringList>

namespace tv {

QFont PixelFont(const char* family, int pixels, bool bold, bool italic) {
  QFont font;
  const QString name = QString::fromLatin1(family);
  if (name == QLatin1String("Tahoma"))
    font.setFamilies({name, QStringLiteral("DejaVu Sans Condensed")});
  else
    font.setFamilies({name});
  font.setPixelSize(pixels);
  font.setBold(bold);
  font.setItalic(italic);
  return font;
}

}  // namespace tv
