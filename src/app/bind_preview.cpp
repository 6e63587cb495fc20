// Bound methods that show invoice files the page cannot draw itself: page 1 of an OFD as
// SVG, and the fields of a fully digital invoice XML.
#include "app/bindings.h"
#include "parser/einvoice_xml.h"

namespace ivbk::parser {

Json toJson(const InvoiceXmlField& f) { return Json{{"label", f.label}, {"value", f.value}}; }

}  // namespace ivbk::parser

namespace ivbk::app {

void registerPreviewMethods(shell::Dispatcher& d, App& app) {
  d.bind("RenderOFDPreview", [&app](const std::string& path) { return app.RenderOFDPreview(path); });
  d.bind("SaveOFDAsPDF", [&app](const std::string& path) { return app.SaveOFDAsPDF(path); });
  d.bind("ReadInvoiceXMLFields", [](const std::string& path) { return parser::readEInvoiceXmlFields(path); });
}

}  // namespace ivbk::app
