#pragma once
// The checks a finance office makes before it accepts an invoice, made offline over the
// stored record: each finding is a stable code and the Chinese text the page shows.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "store/records.h"

namespace ivbk::store {

struct Finding {
  std::string Code;
  std::string Text;
  bool operator==(const Finding&) const = default;
};

// One entry of "我的单位".
struct Company {
  std::string Name;
  std::string TaxID;
  bool operator==(const Company&) const = default;
};

// What the checks of one record need beyond the record itself.
struct CheckContext {
  std::span<const Company> companies;  // empty: the buyer check is off
  std::string today;                   // YYYY-MM-DD, local
  std::string duplicateOf;             // name of another file with the same code and number
};

std::vector<Finding> checkInvoice(const InvoiceRecord& r, const CheckContext& context);

// The findings of every record of a library that has any, by source path; the duplicate
// check looks at the records given.
std::map<std::string, std::vector<Finding>> checkLibrary(std::span<const InvoiceRecord> records,
                                                          std::span<const Company> companies, const std::string& today);

// An 18-character unified social credit code whose check character is right (GB 32100).
bool creditCodeValid(std::string_view code);

// A tax ID as typed into "我的单位": trimmed and upper-cased, or the reason it is refused.
Result<std::string> normaliseCompanyTaxID(std::string_view text);

// YYYY-MM-DD from the date forms invoices carry ("2024-01-05", "2024年1月5日", "20240105");
// empty when the text is none of them.
std::string dateKey(std::string_view text);

}  // namespace ivbk::store
