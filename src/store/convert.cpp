#include "store/convert.h"

#include <array>
#include <string_view>
#include <variant>
#include <vector>

#include "store/fields.h"

namespace ivbk::store {

namespace {

// Both records carry a field under the same JSON key for everything recognition knows
// (the path is sourceFile in one and sourcePath in the other and is copied by name).
// For each of the parser record's fields, in its order, the index of the store field
// with its key, or -1.
const std::vector<int>& storeIndexOfParserField() {
  static const auto index = [] {
    std::vector<int> out;
    const parser::InvoiceData blank;
    parser::forEachField(blank, [&](const char* key, const auto& pf) {
      int found = -1;
      int j = 0;
      forEachInvoiceField([&](const FieldInfo& f, auto member) {
        using Store = std::decay_t<decltype(InvoiceRecord{}.*member)>;
        if (std::string_view(f.key) == key && std::is_same_v<Store, std::decay_t<decltype(pf)>>) found = j;
        ++j;
      });
      out.push_back(found);
    });
    return out;
  }();
  return index;
}

template <class Record>
using FieldPtr = std::conditional_t<std::is_const_v<Record>,
                                    std::variant<const int64_t*, const std::string*, const std::optional<double>*>,
                                    std::variant<int64_t*, std::string*, std::optional<double>*>>;

template <class Record>
std::array<FieldPtr<Record>, kInvoiceFieldCount> fieldPointers(Record& r) {
  std::array<FieldPtr<Record>, kInvoiceFieldCount> out;
  size_t i = 0;
  forEachInvoiceField(r, [&](const FieldInfo&, auto& field) { out[i++] = &field; });
  return out;
}

// Copies every field the two records share, in either direction.
void copyShared(const parser::InvoiceData& from, InvoiceRecord& to) {
  const auto fields = fieldPointers(to);
  const auto& index = storeIndexOfParserField();
  size_t i = 0;
  parser::forEachField(from, [&](const char*, const auto& value) {
    if (const int j = index[i++]; j >= 0) *std::get<std::decay_t<decltype(value)>*>(fields[j]) = value;
  });
}

void copyShared(const InvoiceRecord& from, parser::InvoiceData& to) {
  const auto fields = fieldPointers(from);
  const auto& index = storeIndexOfParserField();
  size_t i = 0;
  parser::forEachField(to, [&](const char*, auto& value) {
    if (const int j = index[i++]; j >= 0) value = *std::get<const std::decay_t<decltype(value)>*>(fields[j]);
  });
}

}  // namespace

InvoiceRecord FromParserInvoiceData(const parser::InvoiceData& d, int64_t fileSize, std::string fileModTime,
                                    std::string subDir, std::string rootDir) {
  InvoiceRecord r;
  copyShared(d, r);
  r.SourcePath = d.SourceFile;
  r.FileSize = fileSize;
  r.FileModTime = std::move(fileModTime);
  r.SubDir = std::move(subDir);
  r.RootDir = std::move(rootDir);
  r.ParseVersion = kParseVersion;
  // A fresh recognition carries no corrections; the stored ones are restored on save.
  r.ManualFields = "[]";
  return r;
}

parser::InvoiceData ToParserInvoiceData(const InvoiceRecord& r) {
  parser::InvoiceData d;
  copyShared(r, d);
  d.SourceFile = r.SourcePath;
  return d;
}

}  // namespace ivbk::store
