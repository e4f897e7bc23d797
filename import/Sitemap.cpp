/*
 * Reads the loose HTML of a CHM contents or keyword file into a flat list of entries with nesting
 * levels. ParseSitemap decodes the bytes and runs the SAX parser; OnStart and OnEnd share one
 * Reader, which holds the number of open lists and the entry being filled. An entry joins the list
 * when Finish runs, at a tag that ends or interrupts its object or after the parse.
 */
#include "Sitemap.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "Ascii.h"
#include "Error.h"
#include "HtmlSax.h"
#include "PageEncoding.h"

namespace tv {
namespace {

std::string Lower(const xmlChar* s) { return LowerAscii(s ? reinterpret_cast<const char*>(s) : ""); }

// What the SAX callbacks build.
struct Reader {
  int ul = 0;
  bool inObject = false;
  bool settings = false;
  SitemapEntry current;
  std::vector<SitemapEntry> entries;

  // Does nothing harmful when no object is open, so the callbacks call it freely. Clearing current
  // matters: the first-value checks in OnStart rely on empty fields.
  void Finish() {
    if (inObject && !settings) entries.push_back(std::move(current));
    inObject = false;
    current = {};
  }
};

// Null means the attribute is absent, "" that it has no value. Lower takes either.
const xmlChar* Attribute(const xmlChar** atts, const char* name) {
  for (const xmlChar** a = atts; a && a[0]; a += 2)
    if (Lower(a[0]) == name) return a[1] ? a[1] : reinterpret_cast<const xmlChar*>("");
  return nullptr;
}

void OnStart(void* user, const xmlChar* tag, const xmlChar** atts) {
  auto& r = *static_cast<Reader*>(user);
  const std::string name = Lower(tag);
  if (name == "ul") {
    r.Finish();
    ++r.ul;
  } else if (name == "li") {
    r.Finish();
  } else if (name == "object") {
    r.Finish();
    r.inObject = true;
    // The level is fixed here, so lists opened later do not change it: an object inside two open
    // ULs gets level 2.
    r.current.level = r.ul;
    r.settings = Lower(Attribute(atts, "type")) == "text/site properties";
  } else if (name == "param" && r.inObject) {
    const std::string param = Lower(Attribute(atts, "name"));
    const xmlChar* raw = Attribute(atts, "value");
    const std::string value = raw ? reinterpret_cast<const char*>(raw) : "";
    if (param == "name") {
      if (r.current.name.empty()) r.current.name = value;
    } else if (param == "local") {
      if (r.current.local.empty()) r.current.local = value;
      r.current.locals.push_back(value);
    } else if (param == "keyword") {
      if (r.current.keyword.empty()) r.current.keyword = value;
    } else if (param == "merge") {
      if (r.current.merge.empty()) r.current.merge = value;
    } else if (param == "see also") {
      if (r.current.seeAlso.empty()) r.current.seeAlso = value;
    }
  }
}

void OnEnd(void* user, const xmlChar* tag) {
  auto& r = *static_cast<Reader*>(user);
  const std::string name = Lower(tag);
  if (name == "object") {
    r.Finish();
  } else if (name == "ul") {
    r.Finish();
    // Surplus closing tags stop at 0; a negative count would shift the level of every later entry.
    r.ul = std::max(0, r.ul - 1);
  }
}

}  // namespace

std::vector<SitemapEntry> ParseSitemap(std::string_view bytes, std::uint32_t lcid) {
  const std::string utf8 = DecodeToUtf8(bytes, DetectHtmlEncoding(bytes, lcid));
  htmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.startElement = OnStart;
  sax.endElement = OnEnd;
  Reader reader;
  // The text is UTF-8 now, whatever its meta tag says.
  if (!ParseHtml(utf8, "UTF-8", sax, &reader)) throw Error(ErrorKind::TooLarge, "Cannot read a sitemap: too large");
  reader.Finish();
  return std::move(reader.entries);
}

}  // namespace tv
