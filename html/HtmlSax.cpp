#include "HtmlSax.h"

#include <libxml/encoding.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <cstring>
#include <limits>
#include <mutex>

namespace tv {
namespace {

void Ignore(void*, const char*, ...) {}
void IgnoreStructured(void*, xmlErrorPtr) {}

}  // namespace

void SilenceXmlErrors() {
  // libxml2 sets up its globals on first use, and that set-up is not safe on
  // several threads at once (the search's extracting threads start so).
  static std::once_flag once;
  std::call_once(once, xmlInitParser);
  xmlSetGenericErrorFunc(nullptr, Ignore);
  xmlSetStructuredErrorFunc(nullptr, IgnoreStructured);
}

bool ParseHtml(std::string_view html, const std::string& encoding, const htmlSAXHandler& sax, void* context) {
  SilenceXmlErrors();
  // libxml2 makes no parser for an empty buffer; an empty page has nothing.
  if (html.empty()) return true;
  if (html.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) return false;
  htmlParserCtxtPtr ctxt = htmlCreateMemoryParserCtxt(html.data(), static_cast<int>(html.size()));
  if (!ctxt) return false;
  // The context's own SAX block is replaced with ours; libxml2 frees it.
  xmlSAXHandler* own = ctxt->sax;
  ctxt->sax = static_cast<xmlSAXHandler*>(xmlMalloc(sizeof(xmlSAXHandler)));
  if (!ctxt->sax) {
    ctxt->sax = own;
    htmlFreeParserCtxt(ctxt);
    return false;
  }
  std::memcpy(ctxt->sax, &sax, sizeof sax);
  ctxt->sax->warning = Ignore;
  ctxt->sax->error = Ignore;
  ctxt->sax->fatalError = Ignore;
  xmlFree(own);
  ctxt->userData = context;
  htmlCtxtUseOptions(ctxt, HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                               HTML_PARSE_NONET | HTML_PARSE_NOBLANKS | HTML_PARSE_IGNORE_ENC);
  xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding.c_str());
  if (!handler) handler = xmlFindCharEncodingHandler("UTF-8");
  if (handler) xmlSwitchToEncoding(ctxt, handler);
  htmlParseDocument(ctxt);
  htmlFreeParserCtxt(ctxt);
  return true;
}

}  // namespace tv
