#pragma once
// Invoice fields from the positioned text of a PDF's first page.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "parser/pdfium.h"
#include "parser/types.h"

namespace ivbk::parser {

// Reads page 1 of the PDF and fills the record's still-empty fields from its text. When the
// QR code already gave an invoice number, the number, date and code are left to the QR.
// Errors: "提取 PDF 文本层失败: <cause>" and "PDF 无可提取文本".
Result<> parsePDFTextLayer(const std::filesystem::path& path, InvoiceData& record);

// The same on text already extracted.
Result<> parsePDFTextItems(const PdfPageText& page, InvoiceData& record);

// The error of a page that shows no invoice (no invoice title, no invoice number of a valid
// shape beside its label) for a record without an invoice signal of its own: nothing is
// filled from such a page.
inline constexpr std::string_view kNoInvoiceOnPage = "未识别到发票信息";

// An invoice number is digits only: 20 of them (fully digital invoices), or 8 beside an
// invoice code of 10 or 12 digits.
bool isInvoiceNumberShape(std::string_view number, std::string_view code);

// Whether the record already says it is an invoice: a QR payload, a type name, or an invoice
// number of a valid shape.
bool hasInvoiceSignal(const InvoiceData& record);

// The pieces as the field rules read them: white space that letter-spaces Chinese inside a piece
// removed ("名　　称:" → "名称:"), and the pieces of one line that together spell a label joined
// into one (名 | 称： → 名称：, 合 | 计 → 合计, 名称 | ：某公司 → 名称：某公司).
std::vector<textItem> normaliseTextItems(const std::vector<textItem>& items);

// Whether the text layer carries the piece broken (a font whose character map was lost reads as
// unrelated code points): a character of the private use area, or as many characters outside
// the blocks invoices are printed in as inside. Such a piece is no label, name or item.
bool isGarbled(std::string_view text);

// Whether text can be a party's name: not empty, no colon at either end, clean text, and not a
// label or any piece of one (a broken text layer leaves 验码 of 校验码).
bool isPlausibleName(std::string_view text);

// The first whole run of letters and digits in text that has the shape of a taxpayer ID: 15, 18
// or 20 letters and digits, or 17 digits (runs of other shapes are skipped, whole), or "".
std::string taxIdRun(std::string_view text);

// Invoice type name from the title area (the 20 highest pieces), "" when none matches.
std::string extractInvoiceType(const std::vector<textItem>& items);

// Whether the text contains one of the field labels of an invoice.
bool isLabel(std::string_view text);

// The value of a label on one line (pieces left to right): the rest of the label's piece,
// or else the following pieces up to the next label.
std::string afterLabel(const std::vector<textItem>& line, std::string_view label);

// The text after the label's first occurrence, without one leading "：" and one ":".
std::string extractLabelValue(std::string_view text, std::string_view label);

// Buyer names are looked for in the left half of the page (x < halfWidth), sellers in the
// right half.
std::string extractBuyerName(const std::vector<textItem>& items, double halfWidth);
std::string extractSellerName(const std::vector<textItem>& items, double halfWidth);
std::string findCompany(const std::vector<textItem>& items, bool buyer, double halfWidth);
std::string findTaxID(const std::vector<textItem>& items, bool buyer, double halfWidth);

std::vector<textItem> collectOrderedCompanies(const std::vector<textItem>& items);
std::vector<std::string> collectOrderedTaxIDs(const std::vector<textItem>& items);

// A value that occurs exactly once on the page (however often it is repeated), else "".
std::string findUniqueInvoiceNumber(const std::vector<textItem>& items);
std::string findUniqueInvoiceDate(const std::vector<textItem>& items);

// "2024年3月5日" or "2024/3/5" → "2024-03-05"; anything else comes back trimmed.
std::string normalizeInvoiceDate(std::string_view text);

// Total (and its words) from the "小写" line, amount and tax from the row of yuan amounts,
// else the largest yuan amount as the total. Words count only when they are capital numerals
// that agree with a figure on the page or the QR amount; without a 小写 figure or a QR amount,
// such words name the total. Fills only absent or empty fields.
void extractAmounts(const std::vector<textLine>& lines, const std::vector<textItem>& items,
                    InvoiceData& record);

// Goods or service names in the table under "项目名称" (older invoices: "货物或应税劳务、服务名称"),
// joined with " | ".
std::string extractProjectName(const std::vector<textItem>& items);
std::string cleanProjectName(std::string_view name);

}  // namespace ivbk::parser
