#pragma once
// OFD invoices: recognition and a drawing of the first page.
#include <filesystem>
#include <string>
#include <vector>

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

// A drawing of an OFD and what it had to leave out ("签章 2: 签章数据不是有效的 DER 编码").
struct OfdDrawing {
  std::string bytes;
  std::vector<std::string> skipped;
};

// Page 1 as a standalone SVG document: templates, content, annotations and seals. Every
// text and attribute taken from the file is escaped or rebuilt from numbers, and pictures
// within the pixel limit are embedded as data: URLs (PNG or JPEG), so the drawing carries
// nothing but shapes, text and pictures. Runs in this process: the program asks a worker
// (WorkerJob::OfdPreview).
Result<OfdDrawing> renderOFDPageSvg(const std::filesystem::path& path);

// Every page as a PDF document (pdf.cpp): text as text in the embedded CJK font, paths as
// paths, pictures and seals as pictures, each page as large as its physical box. Runs in
// this process, under the engine's lock.
Result<OfdDrawing> renderOFDPdf(const std::filesystem::path& path);

namespace ofd {

// The text objects of a page as text pieces in PDF terms: points, origin at the bottom
// left. Rotated text (watermarks, vertical marks) and text outside the page are left out.
PdfPageText pageText(const Page& page);

// The SVG of a page already loaded.
std::string pageSvg(const Page& page);

}  // namespace ofd
}  // namespace ivbk::parser
