#pragma once
// Which file a book name in an address stands for. The view, the search
// and the import all resolve names this way, so a book the view shows is
// one the search indexes and the import links to.
//
// A backslash in a name separates folders, as on Windows, where books
// and catalogues are written. A name that does not exist as written is tried percent-decoded
// ("a%20b.chm" for "a b.chm"), then without regard to case (links written
// for Windows), as written and decoded. Only the name is decoded, never
// the folder it is looked for in.
#include <string>
#include <string_view>

namespace tv {

// name with its backslashes as slashes.
std::string BookNameAsPath(std::string_view name);

// Whether name is relative, so that a link's name means a book beside the
// linking one first (ResolveBookName) and may reach that book's folder.
bool IsRelativeBookName(std::string_view name);

// The path of the regular file name stands for, name taken relative to
// folder (empty: the working directory) unless it is absolute; empty when
// no such file exists.
std::string FindBookFile(std::string_view name, const std::string& folder);

// The canonical absolute path of the book a name stands for: for a relative
// name in a link, looked for beside linkingBook first (a book names other
// books relative to its own folder, as other CHM viewers read them), then
// in folder; when neither has it, the name as written in folder.
std::string ResolveBookName(std::string_view name, const std::string& folder,
                            const std::string& linkingBook = {});

}  // namespace tv
