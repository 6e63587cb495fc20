#pragma once
// OFD invoices: recognition and a drawing of the first page.
#include <filesystem>
#include <string>

#include "common/error.h"
#include "parser/ofd/document.h"
#include "parser/pdfium.h"
#include "parser/types.h"

namespace ivbk::parser {

// The ParseFile step for ".ofd" files. Four sources, each filling only what is still empty:
// an invoice XML attached to the document, the custom tags that point at the page's text
// objects, the positioned text of page 1 (read by the same rules as a PDF's text layer),
// and the QR code. ParseMethod names the sources that gave fields ("ofd-xml+qr").
void parseOFDFile(const std::string& path, InvoiceData& record);

// Page 1 as a standalone SVG document. Every text and attribute taken from the file is
// escaped or rebuilt from numbers, and only PNG and JPEG images within the pixel limit are
// embedded (as data: URLs), so the drawing carries nothing but shapes, text and pictures.
Result<std::string> renderOFDPageSvg(const std::filesystem::path& path);

namespace ofd {

// The text objects of a page as text pieces in PDF terms: points, origin at the bottom
// left. Rotated text (watermarks, vertical marks) and text outside the page are left out.
PdfPageText pageText(const Page& page);

// The SVG of a page already loaded.
std::string pageSvg(Document& doc, const Page& page);

}  // namespace ofd
}  // namespace ivbk::parser
