/*
 * Splits a QR payload at its commas into trimmed fields and maps the first twelve onto QRFields by
 * position. The amount goes through parseDecimal and the date through normalizeDate; neither can
 * make the parse fail. parseQRTextIntoResult runs parseQRText and copies the result into an
 * invoice record.
 */
#include "parser/qrtext.h"

#include <fmt/format.h>

#include "common/text.h"
#include "parser/amount.h"

namespace ivbk::parser {

namespace {

// Two bytes read as a decimal integer, a leading sign allowed; nullopt when they are not one.
std::optional<int> twoByteNumber(std::string_view s) {
  // Only called with the two-byte month and day slices of an 8-byte date, so s[0] exists.
  size_t i = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  // A lone sign is no number: "+" or "-" gives nullopt, while "-3" gives -3, which the range
  // checks then reject.
  if (i == s.size()) return std::nullopt;
  int v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return negative ? -v : v;
}

}  // namespace

Result<std::string> normalizeDate(std::string_view text) {
  const std::string s = trim(text);
  if (s.empty()) return fail("日期为空");
  // Only an 8-byte text without "-" is reformatted; the year is not checked. "2025-3-3" or
  // "2025033" returns unchanged.
  if (s.find('-') != std::string::npos || s.size() != 8) return s;
  const std::string_view month = std::string_view(s).substr(4, 2);
  const std::string_view day = std::string_view(s).substr(6, 2);
  const auto m = twoByteNumber(month);
  if (!m || *m < 1 || *m > 12) return fail(fmt::format("月份无效: {}", month));
  const auto d = twoByteNumber(day);
  if (!d || *d < 1 || *d > 31) return fail(fmt::format("日期无效: {}", day));
  // Example: "20250303" gives month 3 and day 3 and returns "2025-03-03"; "20251301" fails on
  // month 13.
  return fmt::format("{}-{}-{}", s.substr(0, 4), month, day);
}

Result<QRFields> parseQRText(std::string_view text) {
  const std::string raw = trim(text);
  if (raw.empty()) return fail("二维码文本为空");
  std::vector<std::string> parts;
  // Every comma ends a field, so "a,,b" yields an empty middle field and a trailing comma adds an
  // empty last one.
  for (size_t begin = 0;;) {
    const size_t comma = raw.find(',', begin);
    parts.push_back(trim(std::string_view(raw).substr(begin, comma == std::string::npos ? std::string::npos : comma - begin)));
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  if (parts.size() < 6) {
    return fail(fmt::format("发票二维码字段数量不足，需要至少6个字段，当前{}个: {}", parts.size(), raw));
  }
  QRFields q;
  q.Prefix = parts[0];
  q.InvoiceTypeCode = parts[1];
  q.InvoiceCode = parts[2];
  q.InvoiceNumber = parts[3];
  q.Amount = parts[4];
  q.Date = parts[5];
  std::string* optional[] = {&q.CheckCode, &q.Extra1, &q.Extra2, &q.Extra3, &q.Extra4, &q.Extra5};
  // Fields past the twelfth are kept only in RawParts and PartCount.
  for (size_t i = 6; i < parts.size() && i < 12; ++i) *optional[i - 6] = parts[i];
  q.RawText = raw;
  q.PartCount = static_cast<int>(parts.size());
  q.RawParts = std::move(parts);
  if (const auto amount = parseDecimal(q.Amount)) q.ParsedAmount = *amount;
  if (auto date = normalizeDate(q.Date)) q.ParsedDate = std::move(*date);
  return q;
}

void parseQRTextIntoResult(std::string_view text, InvoiceData& record) {
  const auto q = parseQRText(text);
  if (!q) return;
  record.QrRawText = q->RawText;
  record.QrInvoiceType = q->InvoiceTypeCode;
  record.QrInvoiceCode = q->InvoiceCode;
  record.QrInvoiceNumber = q->InvoiceNumber;
  record.QrInvoiceDate = q->ParsedDate;
  record.QrCheckCode = q->CheckCode;
  // Unlike the amount, the other Qr* fields are overwritten even when the QR value is empty.
  if (q->ParsedAmount > 0) record.QrInvoiceAmount = q->ParsedAmount;
}

}  // namespace ivbk::parser
