#pragma once
// Small hand-made PDFs for tests: pages of Latin text in a standard font, with correct
// cross-reference offsets so that a strict reader opens them without repair.
#include <string>
#include <vector>

#include <fmt/format.h>

namespace ivbk::testing {

struct PdfPageSpec {
  std::string content;  // the page's content stream, e.g. from pdfText()
  int rotate = 0;       // the page's /Rotate entry
  double width = 595, height = 842;
  std::string resources;  // more entries of the page's /Resources, e.g. "/XObject << /Im1 9 0 R >>"
  std::string contentEntries;  // more entries of the content stream's dictionary, e.g. "/Filter /FlateDecode"
  std::string pageEntries;     // more entries of the page's dictionary, e.g. "/Annots [9 0 R]"
};

// A content stream drawing one string with the given text matrix (a b c d e f).
inline std::string pdfText(const std::string& text, double size = 12, const std::string& matrix = "1 0 0 1 72 720") {
  return fmt::format("BT /F1 {} Tf {} Tm ({}) Tj ET\n", size, matrix, text);
}

// extraTrailer is added to the trailer dictionary; extraObjects are appended as
// objects numbered after the pages (the first extra object gets number firstExtraObject()).
class PdfBuilder {
 public:
  explicit PdfBuilder(std::vector<PdfPageSpec> pages) : pages_(std::move(pages)) {}
  int firstExtraObject() const { return 4 + 2 * static_cast<int>(pages_.size()); }
  void addObject(std::string body) { extra_.push_back(std::move(body)); }
  void addTrailer(std::string entries) { trailer_ += entries; }

  std::string build() const {
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    for (size_t i = 0; i < pages_.size(); ++i) kids += fmt::format("{} 0 R ", 4 + 2 * i);
    objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages_.size()));
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (size_t i = 0; i < pages_.size(); ++i) {
      const auto& p = pages_[i];
      objects.push_back(fmt::format(
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Rotate {} /Resources << /Font << /F1 3 0 R >> {} >> "
          "/Contents {} 0 R {} >>",
          p.width, p.height, p.rotate, p.resources, 5 + 2 * i, p.pageEntries));
      objects.push_back(fmt::format("<< /Length {} {} >>\nstream\n{}\nendstream", p.content.size(),
                                    p.contentEntries, p.content));
    }
    for (const auto& e : extra_) objects.push_back(e);

    std::string out = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
      offsets.push_back(out.size());
      out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    const size_t xref = out.size();
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (size_t off : offsets) out += fmt::format("{:010d} 00000 n \n", off);
    out += fmt::format("trailer\n<< /Size {} /Root 1 0 R {} >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, trailer_, xref);
    return out;
  }

 private:
  std::vector<PdfPageSpec> pages_;
  std::vector<std::string> extra_;
  std::string trailer_;
};

// A one-page PDF with the text, encrypted with a user password the reader is not given.
inline std::string passwordProtectedPdf(const std::string& text) {
  PdfBuilder pdf({{pdfText(text)}});
  const std::string key(64, 'a');
  pdf.addObject("<< /Filter /Standard /V 1 /R 2 /O <" + key + "> /U <" + key + "> /P -4 >>");
  pdf.addTrailer(fmt::format("/Encrypt {} 0 R /ID [<0123456789abcdef0123456789abcdef> "
                             "<0123456789abcdef0123456789abcdef>]",
                             pdf.firstExtraObject()));
  return pdf.build();
}

// A one-page invoice-like PDF (595 × 420) with the text at (72, 340) and a red seal that is
// drawn only by a stamp annotation's appearance, at 400..480 × 60..140, as issuers stamp them.
inline std::string sealedPdf(const std::string& text) {
  PdfBuilder pdf({{pdfText(text, 12, "1 0 0 1 72 340"), 0, 595, 420, "", "", "/Annots [6 0 R]"}});
  const std::string seal = "1 0 0 rg 0 0 80 80 re f\n";
  pdf.addObject("<< /Type /Annot /Subtype /Stamp /Rect [400 60 480 140] /F 4 /AP << /N 7 0 R >> >>");
  pdf.addObject(fmt::format("<< /Type /XObject /Subtype /Form /BBox [0 0 80 80] /Length {} >>\nstream\n{}\nendstream",
                            seal.size(), seal));
  return pdf.build();
}

}  // namespace ivbk::testing
