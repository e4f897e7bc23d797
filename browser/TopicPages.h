#pragma once
// What the windows ask about a topic's page before showing it: its title
// (to name it in a list) and whether it is still there (a bookmark made
// before a pack merge may point nowhere now). Book names resolve as the
// view resolves them, against the catalogue's folder.
#include <QString>
#include <QStringList>

namespace tv {

// addresses: "ms-its:BOOK::/PATH". Each page's <title>, or an empty text
// when the page has none or cannot be read; each book is opened once.
QStringList PageTitles(const QString& folder, const QStringList& addresses);
// Whether the book exists and holds the page.
bool PageExists(const QString& folder, const QString& address);

}  // namespace tv
