#pragma once
// Which encoding an HTML page (or a contents / index file) of a CHM book is
// written in, for decoding it with ICU or libxml2.
#include <cstdint>
#include <string>
#include <string_view>

namespace tv {

// The first of:
//  1. a byte order mark: "UTF-8", "UTF-16LE" or "UTF-16BE";
//  2. the first usable <meta charset> or http-equiv Content-Type in the
//     first 4 KiB (comments and other tags' attributes are skipped; a label
//     ICU cannot open is passed over), named as browsers decode it: Latin-1
//     and ASCII labels give "windows-1252", a UTF-16 label "UTF-8" (the meta
//     was just read as ASCII);
//  3. the ANSI code page of the book's language, when lcid is not 0;
//  4. "UTF-8" when the bytes are well-formed UTF-8;
//  5. "windows-1251": what an unknown language gives in 3, and the code
//     page of this program's readers and of its catalogues.
// Every name returned opens with ICU's ucnv_open and is known to libxml2.
std::string DetectHtmlEncoding(std::string_view bytes, std::uint32_t lcid);

// The charset a page's meta tags declare, as DetectHtmlEncoding names it;
// empty when there is none it can use.
std::string DeclaredHtmlCharset(std::string_view bytes);

// bytes decoded from encoding (a name DetectHtmlEncoding gives) to UTF-8,
// without a byte order mark; undecodable bytes become U+FFFD, and a name ICU
// cannot open is read as UTF-8. The search and the import decode pages and
// sitemaps with it before parsing: libxml2 stops at the first byte its own
// decoder rejects. (The view decodes nothing: it serves the bytes with the
// charset and the browser decodes them.)
std::string DecodeToUtf8(std::string_view bytes, const std::string& encoding);

// A string the book stores in its own code page (#SYSTEM's title, default
// topic, window caption) as UTF-8: as it is when it is valid UTF-8 (chmcmd
// books often hold UTF-8), else decoded from the language's code page.
std::string BookStringToUtf8(std::string_view bytes, std::uint32_t lcid);

}  // namespace tv
