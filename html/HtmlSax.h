#pragma once
// libxml2's HTML parser in the one setup every reader of book pages uses:
// SAX (no tree is built), recovering from broken markup, no network, blank
// text nodes dropped, and not a word on the terminal whatever the page holds.
#include <libxml/HTMLparser.h>

#include <string>
#include <string_view>

namespace tv {

// Parses html, whose bytes are in encoding (a name libxml2 knows: "UTF-8",
// "windows-1251", ...; the page's own declarations are not read; an unknown
// name falls back to UTF-8), calling sax's handlers with context. sax's
// warning and error handlers are replaced by silent ones. False, with no
// handler called, when the parser cannot be made (out of memory) or the page
// is over 1 GiB, more than libxml2 takes. An empty page calls no handler.
bool ParseHtml(std::string_view html, const std::string& encoding, const htmlSAXHandler& sax, void* context);

// Stops libxml2 from reporting errors on this thread (the parser's own
// reports are silenced per parse; encoding errors use a per-thread handler).
void SilenceXmlErrors();

}  // namespace tv
