#pragma once
// Node texts, index values and the find text are Windows-1251 bytes; Qt
// strings meet them here and nowhere else.
#include <QString>
#include <string>
#include <string_view>

namespace tv {

QString FromCp1251(std::string_view bytes);
// A character the code page lacks becomes '?'.
std::string ToCp1251(const QString& text);

}  // namespace tv
