#include "store/checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "common/text.h"
#include "parser/amount.h"
#include "parser/parser.h"

namespace ivbk::store {

namespace {

constexpr std::string_view kCreditCodeChars = "0123456789ABCDEFGHJKLMNPQRTUWXY";

std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A resident identity card number (an individual buyer's tax ID is often one): 17 digits,
// a check digit or X (ISO 7064 MOD 11-2) and a plausible birth date.
bool residentIdValid(std::string_view id) {
  if (id.size() != 18) return false;
  static constexpr int kWeights[] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
  int sum = 0;
  for (size_t i = 0; i < 17; ++i) {
    if (id[i] < '0' || id[i] > '9') return false;
    sum += (id[i] - '0') * kWeights[i];
  }
  if ("10X98765432"[sum % 11] != id[17]) return false;
  const int year = std::stoi(std::string(id.substr(6, 4)));
  const int month = std::stoi(std::string(id.substr(10, 2)));
  const int day = std::stoi(std::string(id.substr(12, 2)));
  return year >= 1900 && year <= 2099 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool allAlnum(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}

int64_t fen(double yuan) { return std::llround(yuan * 100); }

// ---- The checks: each adds its findings for one record -------------------------------

using Findings = std::vector<Finding>;

void buyerMatchesCompany(const InvoiceRecord& r, const CheckContext& c, Findings& out) {
  if (c.companies.empty()) return;
  const std::string name = trim(r.BuyerName);
  const std::string taxId = upperAscii(trim(r.BuyerTaxID));
  if (name.empty() && taxId.empty()) return;
  // A field the invoice does not show (or recognition did not find) is not held against it.
  const bool ours = std::any_of(c.companies.begin(), c.companies.end(), [&](const Company& co) {
    return (name.empty() || name == co.Name) && (taxId.empty() || co.TaxID.empty() || taxId == co.TaxID);
  });
  if (!ours) out.push_back({"buyer-mismatch", "购买方与本单位不符"});
}

void taxIdChecksums(const InvoiceRecord& r, const CheckContext&, Findings& out) {
  const std::pair<const std::string*, const char*> parties[] = {
      {&r.SellerTaxID, "销售方税号校验位错误"},
      {&r.BuyerTaxID, "购买方税号校验位错误"},
  };
  for (const auto& [value, text] : parties) {
    const std::string id = upperAscii(trim(*value));
    // Older 15- and 20-character IDs carry no check character.
    if (id.size() != 18 || !allAlnum(id)) continue;
    if (!creditCodeValid(id) && !residentIdValid(id)) out.push_back({"tax-id-checksum", text});
  }
}

void amountsAddUp(const InvoiceRecord& r, const CheckContext&, Findings& out) {
  if (!r.Amount || !r.TaxAmount || !r.TotalAmount) return;
  // An air itinerary's total also holds the development fund and other taxes, kept nowhere
  // in the record.
  if ((r.InvoiceTypeCode.empty() ? r.QrInvoiceType : r.InvoiceTypeCode) == "61") return;
  if (std::llabs(fen(*r.Amount) + fen(*r.TaxAmount) - fen(*r.TotalAmount)) > 1) {
    out.push_back({"sum-mismatch", "金额与税额之和不等于价税合计"});
  }
}

void wordsMatchTotal(const InvoiceRecord& r, const CheckContext&, Findings& out) {
  if (!r.TotalAmount) return;
  // A corrected total outdates words written from the recognised one.
  if (r.ManualFields.find("\"totalAmount\"") != std::string::npos) return;
  const auto words = parser::amountFromChinese(r.TotalAmountWords);
  if (words && fen(*words) != fen(*r.TotalAmount)) out.push_back({"words-mismatch", "大写金额与小写金额不符"});
}

void qrMatchesText(const InvoiceRecord& r, const CheckContext&, Findings& out) {
  if (r.QrRawText.empty()) return;
  auto differ = [&](const char* field) { out.push_back({"qr-mismatch", fmt::format("二维码与票面不一致: {}", field)}); };
  if (!r.QrInvoiceCode.empty() && !r.InvoiceCode.empty() && r.QrInvoiceCode != r.InvoiceCode) differ("发票代码");
  if (!r.QrInvoiceNumber.empty() && !r.InvoiceNumber.empty() && r.QrInvoiceNumber != r.InvoiceNumber) differ("发票号码");
  const std::string qrDate = dateKey(r.QrInvoiceDate);
  const std::string date = dateKey(r.InvoiceDate);
  if (!qrDate.empty() && !date.empty() && qrDate != date) differ("开票日期");
  if (r.QrInvoiceAmount) {
    // The older VAT invoices' codes carry the amount before tax, every other the total. Some
    // issuers put the amount before tax under other codes too (toll invoices under 14), so a
    // QR amount that is one of the two printed amounts is no disagreement.
    const auto& printed = parser::qrAmountIsBeforeTax(r.InvoiceTypeCode.empty() ? r.QrInvoiceType : r.InvoiceTypeCode)
                              ? r.Amount
                              : r.TotalAmount;
    const auto same = [&](const std::optional<double>& v) { return v && fen(*v) == fen(*r.QrInvoiceAmount); };
    if (printed && !same(r.Amount) && !same(r.TotalAmount)) differ("金额");
  }
}

void notFromTheFuture(const InvoiceRecord& r, const CheckContext& c, Findings& out) {
  const std::string date = dateKey(r.InvoiceDate);
  if (!date.empty() && !c.today.empty() && date > c.today) out.push_back({"future-date", "开票日期晚于今天"});
}

void notADuplicate(const InvoiceRecord&, const CheckContext& c, Findings& out) {
  if (!c.duplicateOf.empty()) out.push_back({"duplicate", fmt::format("重复发票（另见 {}）", c.duplicateOf)});
}

using Check = void (*)(const InvoiceRecord&, const CheckContext&, Findings&);
constexpr Check kChecks[] = {
    buyerMatchesCompany, taxIdChecksums, amountsAddUp, wordsMatchTotal, qrMatchesText, notFromTheFuture, notADuplicate,
};

}  // namespace

bool creditCodeValid(std::string_view code) {
  if (code.size() != 18) return false;
  int sum = 0;
  int weight = 1;
  for (size_t i = 0; i < 17; ++i) {
    const size_t v = kCreditCodeChars.find(code[i]);
    if (v == std::string_view::npos) return false;
    sum += static_cast<int>(v) * weight;
    weight = weight * 3 % 31;
  }
  return kCreditCodeChars[(31 - sum % 31) % 31] == code[17];
}

Result<std::string> normaliseCompanyTaxID(std::string_view text) {
  const std::string id = upperAscii(trim(text));
  if (id.empty()) return id;
  if (!allAlnum(id)) return fail(fmt::format("税号只能由数字和字母组成: {}", id));
  if (id.size() == 18) {
    if (!creditCodeValid(id)) return fail(fmt::format("税号校验位错误: {}", id));
  } else if (id.size() != 15 && id.size() != 20) {
    return fail(fmt::format("税号应为 15、18 或 20 位: {}", id));
  }
  return id;
}

std::string dateKey(std::string_view text) {
  const std::string t = trim(text);
  auto digits = [](std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }); };
  if (t.size() == 10 && t[4] == '-' && t[7] == '-' && digits(t.substr(0, 4)) && digits(t.substr(5, 2)) &&
      digits(t.substr(8, 2))) {
    return t;
  }
  if (t.size() == 8 && digits(t)) return fmt::format("{}-{}-{}", t.substr(0, 4), t.substr(4, 2), t.substr(6, 2));
  // YYYY年M月D日, month and day of one or two digits.
  const size_t y = t.find("年"), m = t.find("月"), d = t.find("日");
  if (y != 4 || m == std::string::npos || d == std::string::npos || d + 3 != t.size() || !digits(t.substr(0, 4))) {
    return "";
  }
  const std::string month = t.substr(y + 3, m - y - 3);
  const std::string day = t.substr(m + 3, d - m - 3);
  if (!digits(month) || !digits(day) || month.size() > 2 || day.size() > 2) return "";
  return fmt::format("{}-{:0>2}-{:0>2}", t.substr(0, 4), month, day);
}

std::vector<Finding> checkInvoice(const InvoiceRecord& r, const CheckContext& context) {
  Findings out;
  for (Check check : kChecks) check(r, context, out);
  return out;
}

std::map<std::string, std::vector<Finding>> checkLibrary(std::span<const InvoiceRecord> records,
                                                          std::span<const Company> companies, const std::string& today) {
  // Code and number of every record with a number; the first two holders of each are
  // enough to name another file for every holder.
  std::unordered_map<std::string, std::pair<const InvoiceRecord*, const InvoiceRecord*>> holders;
  auto keyOf = [](const InvoiceRecord& r) { return fmt::format("{}\n{}", r.InvoiceCode, r.InvoiceNumber); };
  for (const auto& r : records) {
    if (r.InvoiceNumber.empty()) continue;
    auto& [first, second] = holders[keyOf(r)];
    if (!first) {
      first = &r;
    } else if (!second) {
      second = &r;
    }
  }
  std::map<std::string, std::vector<Finding>> out;
  CheckContext context{companies, today, {}};
  for (const auto& r : records) {
    context.duplicateOf.clear();
    if (!r.InvoiceNumber.empty()) {
      const auto& [first, second] = holders[keyOf(r)];
      if (second) context.duplicateOf = (first == &r ? second : first)->FileName;
    }
    auto findings = checkInvoice(r, context);
    if (!findings.empty()) out.emplace(r.SourcePath, std::move(findings));
  }
  return out;
}

}  // namespace ivbk::store
