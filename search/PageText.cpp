#include "PageText.h"

#include <cstring>

#include "Ascii.h"
#include "HtmlSax.h"
#include "PageEncoding.h"

namespace tv {
namespace {

struct Collector {
  PageText* page = nullptr;
  int skip = 0;        // inside script or style
  int inTitle = 0;
  int inHeading = 0;   // inside the first h1..h6
  bool headingDone = false;
  bool headingSpace = true;
  bool space = true;   // the text so far ends in a space (or is empty)
  bool titleSpace = true;
};

bool Named(const xmlChar* name, const char* what) {
  return xmlStrcasecmp(name, reinterpret_cast<const xmlChar*>(what)) == 0;
}

// Elements that end a word: a block, a cell, a line break.
bool Heading(const xmlChar* name) {
  return name && (name[0] == 'h' || name[0] == 'H') && name[1] >= '1' && name[1] <= '6' && name[2] == 0;
}

bool Breaks(const xmlChar* name) {
  static const char* const kBlocks[] = {
      "p",  "div", "br",    "td",    "th",     "tr",       "li",   "ul",     "ol",      "dl",
      "dt", "dd",  "h1",    "h2",    "h3",     "h4",       "h5",   "h6",     "table",   "pre",
      "hr", "img", "title", "option", "blockquote", "center", "form", "tbody", "thead",
      "section", "article", "header", "footer", "nav", "caption", "address", "body", "head"};
  for (const char* b : kBlocks)
    if (Named(name, b)) return true;
  return false;
}

void AppendText(std::string& out, bool& space, const xmlChar* text, int length) {
  for (int k = 0; k < length; ++k) {
    const auto c = static_cast<unsigned char>(text[k]);
    // No-break space (U+00A0) counts as white space too, and so do control
    // characters (C0, DEL, C1): titles and snippets reach terminals.
    const bool c1 = c == 0xC2 && k + 1 < length && text[k + 1] >= 0x80 && text[k + 1] <= 0xA0;
    const bool white = IsHtmlSpace(static_cast<char>(c)) || c < 0x20 || c == 0x7F || c1;
    if (white) {
      if (c == 0xC2) ++k;
      if (!space) {
        out += ' ';
        space = true;
      }
      continue;
    }
    out += static_cast<char>(c);
    space = false;
  }
}

void Break(Collector& c) {
  if (!c.space) {
    c.page->blockEnds.push_back(c.page->body.size());
    c.page->body += ' ';
    c.space = true;
  }
}

void OnStart(void* context, const xmlChar* name, const xmlChar**) {
  auto& c = *static_cast<Collector*>(context);
  if (Named(name, "script") || Named(name, "style")) ++c.skip;
  if (Named(name, "title")) ++c.inTitle;
  if (Heading(name) && !c.headingDone) ++c.inHeading;
  if (Breaks(name)) Break(c);
}

void OnEnd(void* context, const xmlChar* name) {
  auto& c = *static_cast<Collector*>(context);
  if ((Named(name, "script") || Named(name, "style")) && c.skip > 0) --c.skip;
  if (Named(name, "title") && c.inTitle > 0) --c.inTitle;
  if (Heading(name) && c.inHeading > 0 && --c.inHeading == 0 && !c.page->heading.empty()) c.headingDone = true;
  if (Breaks(name)) Break(c);
}

void OnCharacters(void* context, const xmlChar* text, int length) {
  auto& c = *static_cast<Collector*>(context);
  if (c.skip > 0) return;
  if (c.inTitle > 0) {
    AppendText(c.page->title, c.titleSpace, text, length);
    return;
  }
  if (c.inHeading > 0) AppendText(c.page->heading, c.headingSpace, text, length);
  AppendText(c.page->body, c.space, text, length);
}

}  // namespace

PageText ExtractPageText(std::string_view html, const std::string& encoding) {
  PageText page;
  if (html.empty()) return page;
  htmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.startElement = OnStart;
  sax.endElement = OnEnd;
  sax.characters = OnCharacters;
  // Script and style contents arrive here; OnCharacters skips them.
  sax.cdataBlock = OnCharacters;
  Collector collector;
  collector.page = &page;
  // libxml2's own decoder gives up at the first byte it rejects (0x98 in
  // windows-1251): ICU decodes instead, libxml2 reads UTF-8.
  if (!ParseHtml(DecodeToUtf8(html, encoding), "UTF-8", sax, &collector)) return page;
  page.title = std::string(TrimHtmlSpace(page.title));
  // The body never begins with a space (none is added before text), so
  // trimming moves no block end; the last block ends at the end.
  page.body = std::string(TrimHtmlSpace(page.body));
  while (!page.blockEnds.empty() && page.blockEnds.back() >= page.body.size()) page.blockEnds.pop_back();
  page.heading = std::string(TrimHtmlSpace(page.heading));
  return page;
}

}  // namespace tv
