#pragma once
// Which CHM books a page may reach. Books come from anywhere, so a page is
// untrusted: it may load pages of its own book, of the books in the
// catalogue's folder (not its subfolders) and of the books the catalogue's
// Index names; a relative name may also reach a book beside the linking
// one. Any other file gets the error page. Addresses from the tree or the find are
// the catalogue author's choice and are not asked about.
//
// Book names resolve as the search and the import resolve them
// (ResolveBookName): a backslash separates folders; a relative name in a
// link against the linking book's folder first, then the working
// directory; as written, percent-decoded, then without regard to case.
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace tv {

class BookAccess final {
 public:
  // folder: the catalogue's folder. indexBooks: the book names the Index's
  // values use, as written; asked once, when a page first reaches out of
  // its book (the Index is loaded by then and never changes during a run).
  // neighbours false: a link's relative name no longer reaches books beside
  // the linking one, so pages reach only their own book and the named ones
  // (books opened for reading, whose folders are the user's, not ours).
  explicit BookAccess(const QString& folder, std::function<std::vector<QString>()> indexBooks = {},
                      bool neighbours = true);

  // The canonical absolute path of the book a name stands for; linkingBook
  // (canonical, may be empty) is where a link's relative name is also tried.
  static QString Resolve(const QString& name, const QString& linkingBook);

  // Whether a page of linkingBook (empty: a page of no known book) may load
  // target, the canonical path Resolve gave for name.
  bool MayReach(const QString& name, const QString& target, const QString& linkingBook) const;

 private:
  const QSet<QString>& NamedBooks() const;

  QString folder_;
  std::function<std::vector<QString>()> indexBooks_;
  mutable std::optional<QSet<QString>> named_;
  bool neighbours_ = true;
};

}  // namespace tv
