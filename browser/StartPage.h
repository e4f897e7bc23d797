#pragma once
// The page an empty catalogue of the user's own shows: how to open a book,
// add a pack or add CHM books, each with its command as a link
// ("torvane:open", "torvane:add-pack", "torvane:add-books") that the window
// carries out. Static text of ours: no script, nothing loaded from outside.
#include <QByteArray>

namespace tv {

QByteArray StartPageHtml();

}  // namespace tv
