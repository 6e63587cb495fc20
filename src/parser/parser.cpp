#include "parser/parser.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <system_error>
#include <thread>

#include "common/text.h"
#include "parser/amount.h"
#include "parser/einvoice_xml.h"
#include "parser/image.h"
#include "parser/ofd/ofd.h"
#include "parser/pdfimages.h"
#include "parser/pdftext.h"
#include "parser/pool.h"
#include "parser/qrdecode.h"
#include "parser/qrtext.h"
#include "parser/ticket.h"
#include "parser/xml.h"

namespace ivbk::parser {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The final element of a path, either separator counting, trailing separators ignored.
std::string baseName(std::string_view path) {
  while (path.size() > 1 && isSeparator(path.back())) path.remove_suffix(1);
  if (path.size() == 1 && isSeparator(path[0])) return std::string(path);
  if (path.empty()) return ".";
  size_t i = path.size();
  while (i > 0 && !isSeparator(path[i - 1])) --i;
  return std::string(path.substr(i));
}

std::string describe(const std::exception_ptr& fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const std::bad_alloc&) {
    return "内存不足";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "未知错误";
  }
}

void recognise(InvoiceData& record) {
  const std::string& ext = record.FileExt;
  if (ext == ".pdf") {
    parsePDFFile(record.SourceFile, record);
  } else if (ext == ".png" || ext == ".jpg" || ext == ".jpeg") {
    parseImageFile(record.SourceFile, record);
  } else if (ext == ".ofd") {
    parseOFDFile(record.SourceFile, record);
  } else if (ext == ".xml") {
    parseEInvoiceXmlFile(record.SourceFile, record);
  } else {
    record.ParseError = "不支持的文件格式: " + ext;
  }
}

}  // namespace

// The QR payloads of the older VAT invoices (every code the type table names 增值税…, paper
// and electronic, 专票 and 普票) carry the amount before tax. Fully digital invoices (31, 32)
// carry the total with tax, and every other code is taken to do the same (railway e-tickets,
// 51, their fare; air itineraries, 61, their total).
bool qrAmountIsBeforeTax(std::string_view typeCode) {
  static constexpr std::string_view kBeforeTax[] = {"01", "02", "04", "05", "06", "07", "08", "09", "10", "11", "20"};
  return std::find(std::begin(kBeforeTax), std::end(kBeforeTax), typeCode) != std::end(kBeforeTax);
}

InvoiceData newInvoiceRecord(const std::string& path) {
  InvoiceData record;
  record.SourceFile = path;
  record.FileName = baseName(path);
  record.FileExt = toLowerAscii(fileExtension(record.FileName));
  record.ParseMethod = "none";
  return record;
}

bool hasNoInvoiceFields(const InvoiceData& r) {
  return r.InvoiceDate.empty() && r.InvoiceCode.empty() && r.InvoiceNumber.empty() && r.InvoiceType.empty() &&
         r.SellerName.empty() && r.BuyerName.empty() && !r.TotalAmount && !r.Amount && !r.TaxAmount &&
         r.TotalAmountWords.empty() && r.Issuer.empty() && r.ProjectName.empty() && r.QrInvoiceDate.empty() &&
         r.QrInvoiceNumber.empty() && r.QrInvoiceCode.empty();
}

InvoiceData ParseFile(const std::string& path, const std::function<void(InvoiceData&)>& steps) {
  InvoiceData record;
  try {
    record = newInvoiceRecord(path);
  } catch (...) {
    record.SourceFile = path;
    record.ParseMethod = "none";
    record.ParseError = wrapped("解析异常", describe(std::current_exception()));
    return record;
  }
  try {
    steps(record);
    fillFromQR(record);
    if (record.ParseError.empty() && hasNoInvoiceFields(record)) record.ParseError = "未提取到任何发票信息";
  } catch (...) {
    // The record keeps what was filled so far; one bad file must not take the batch down.
    record.ParseError = wrapped("解析异常", describe(std::current_exception()));
  }
  return record;
}

InvoiceData parseFileInProcess(const std::string& path) { return ParseFile(path, recognise); }

InvoiceData ParseFile(const std::string& path) { return recognitionPool().recognise(path); }

void parseImageFile(const std::string& path, InvoiceData& record) {
  // Decoded as grey where the format allows (the search works on grey only). A JPEG far
  // beyond the full-size limit is decoded straight at a fraction of its size, never below
  // that limit.
  auto image = loadImageFile(
      path, [](int w, int h) { return reducedSize(w, h, kFullSizePixelLimit); }, true);
  if (!image) {
    record.ParseError = wrapped("加载图片失败", image.error());
    return;
  }
  auto qr = decodeQRFromPhotoWithDetail(*image);
  image->reset();
  if (!qr) {
    record.ParseMethod = "none";
    record.ParseError = wrapped("二维码解码失败", qr.error());
    return;
  }
  parseQRTextIntoResult(qr->RawText, record);
  record.ParseMethod = "qr";
}

void parsePDFFile(const std::string& path, InvoiceData& record) {
  // One opening of the file yields the candidate images and page 1's text; the QR code is
  // read first, as it decides which fields the text layer still looks for.
  // Pages without any image whose text gives no invoice number may carry the code drawn as
  // shapes: page 1's corner is drawn while the file is open.
  PdfContents contents = readPDFContents(path, [](const PdfPageText& text) {
    InvoiceData scratch;
    parsePDFTextItems(text, scratch);
    return scratch.InvoiceNumber.empty();
  });
  // An invoice XML attached to the PDF (a railway e-ticket's XBRL) is the issuer's own data:
  // read first, it fills every field it has.
  bool fromXml = false;
  for (const std::string& attachment : contents.xmlAttachments) {
    auto doc = xml::parse(attachment);
    if (doc && readInvoiceXml(**doc, record)) {
      fromXml = true;
      break;
    }
  }
  putSquareImagesFirst(contents.images);
  for (const ImagePtr& image : contents.images) {
    // Any image may fail (a seal, a logo); only the first invoice QR code counts.
    auto qr = decodeQRFromImageWithDetail(image);
    if (!qr) continue;
    parseQRTextIntoResult(qr->RawText, record);
    record.ParseMethod = "pdf-qr";
    break;
  }
  contents.images.clear();
  // A file-level failure of the text layer is not reported: the QR code may have said
  // enough, and when nothing was found the message below says so.
  if (contents.text && parsePDFTextItems(*contents.text, record)) {
    if (record.ParseMethod.empty() || record.ParseMethod == "none") {
      record.ParseMethod = "pdf-text";
    } else if (record.ParseMethod == "pdf-qr") {
      record.ParseMethod = "pdf-qr+text";
    }
  }
  // Some issuers draw the QR code as filled rectangles: no image holds it. Only when neither
  // an image nor the text gave the invoice number is the page drawn to look for it.
  if (record.QrRawText.empty() && record.InvoiceNumber.empty() && contents.unreadable.empty()) {
    // Drawn already when the pages hold no image; else (an image that was no QR code, a
    // seal) drawn now.
    Result<ImagePtr> corner = contents.corner ? Result<ImagePtr>(std::move(contents.corner)) : drawPageOneCorner(path);
    if (corner) {
      auto text = tryDecodeDrawnQR(**corner);
      corner->reset();
      if (text) {
        if (auto qr = parseQRText(*text)) {
          parseQRTextIntoResult(qr->RawText, record);
          record.ParseMethod = record.ParseMethod == "pdf-text" ? "pdf-qr+text" : "pdf-qr";
          // A page that did not show itself as an invoice is read now that its code says it is one.
          if (record.ParseMethod == "pdf-qr" && contents.text && parsePDFTextItems(*contents.text, record)) {
            record.ParseMethod = "pdf-qr+text";
          }
        }
      }
    }
  }
  if (fromXml) {
    // "pdf-xml", then what else gave fields: "pdf-xml+qr+text".
    const std::string_view rest = std::string_view(record.ParseMethod).starts_with("pdf-")
                                      ? std::string_view(record.ParseMethod).substr(4)
                                      : std::string_view();
    record.ParseMethod = rest.empty() ? "pdf-xml" : "pdf-xml+" + std::string(rest);
  }
  if (hasNoInvoiceFields(record)) {
    record.ParseMethod = "none";
    // Every PDF that gave nothing reads the same; when the file could not even be read or
    // opened, the reason follows.
    constexpr std::string_view kNothing = "未从 PDF 中提取到发票信息";
    record.ParseError = contents.unreadable.empty() ? std::string(kNothing) : wrapped(kNothing, contents.unreadable);
  }
}

void fillFromQR(InvoiceData& r) {
  if (r.InvoiceDate.empty() && !r.QrInvoiceDate.empty()) r.InvoiceDate = r.QrInvoiceDate;
  if (r.InvoiceCode.empty() && !r.QrInvoiceCode.empty()) r.InvoiceCode = r.QrInvoiceCode;
  if (r.InvoiceNumber.empty() && !r.QrInvoiceNumber.empty()) r.InvoiceNumber = r.QrInvoiceNumber;
  if (r.InvoiceTypeCode.empty() && !r.QrInvoiceType.empty()) r.InvoiceTypeCode = r.QrInvoiceType;

  const auto& names = invoiceTypeNames();
  if (auto it = names.find(r.InvoiceTypeCode); it != names.end() && r.InvoiceType.empty()) r.InvoiceType = it->second;
  if (!r.InvoiceType.empty() && r.InvoiceTypeCode.empty()) r.InvoiceTypeCode = invoiceTypeCodeFor(r.InvoiceType);

  if (r.QrInvoiceAmount) {
    std::optional<double>& target = qrAmountIsBeforeTax(r.InvoiceTypeCode) ? r.Amount : r.TotalAmount;
    if (!target) target = r.QrInvoiceAmount;
  }
  completeTicket(r);
  // The QR amount may be the one of the three the page did not give. Not on an air
  // itinerary: its total also holds the development fund and other taxes.
  if (ticketKindOf(r) != TicketKind::Air) completeAmounts(r.Amount, r.TaxAmount, r.TotalAmount);
  if (r.TotalAmount) r.TotalAmountWords = amountToChinese(*r.TotalAmount);
}

std::vector<InvoiceData> ParseFiles(const std::vector<std::string>& paths, const FileParser& parse) {
  if (paths.empty()) return {};
  std::vector<InvoiceData> results(paths.size());
  // Each worker takes the next index in input order; the results land at their own index,
  // so the order of completion does not matter.
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < paths.size();) {
      try {
        results[i] = parse(paths[i]);
      } catch (...) {
        results[i].SourceFile = paths[i];
        results[i].ParseMethod = "none";
        results[i].ParseError = wrapped("解析异常", describe(std::current_exception()));
      }
    }
  };
  const size_t count = std::min(paths.size(), kMaxParseWorkers);
  std::vector<std::thread> workers;
  workers.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the workers already running take the rest
    }
  }
  if (workers.empty()) work();
  for (auto& t : workers) t.join();
  return results;
}

std::vector<InvoiceData> ParseFiles(const std::vector<std::string>& paths) {
  RecognitionPool& pool = recognitionPool();
  return ParseFiles(paths, [&pool](const std::string& path) { return pool.recognise(path); });
}

}  // namespace ivbk::parser
