#pragma once
// The user's field corrections: which keys may be edited, the remembered list of corrected
// keys per row (manual_fields, a compact JSON array) and its re-application on save.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/records.h"
#include "store/sqlite.h"

namespace ivbk::store {

struct EditableText {
  std::string_view key;  // JSON key, matched exactly
  const char* column;
  std::string InvoiceRecord::*field;
};

struct EditableAmount {
  std::string_view key;
  const char* column;
  std::optional<double> InvoiceRecord::*field;
};

std::span<const EditableText> editableTextFields();
std::span<const EditableAmount> editableAmountFields();

// The keys of a manual_fields text; empty, "[]" and anything that is not a JSON array of
// strings read as no keys.
std::vector<std::string> decodeManualFields(std::string_view text);

// Adds the key to the row's list unless it is there already. No row for the path is an
// error (sql::kNoRows).
Result<> addManualField(sql::Connection& db, std::string_view sourcePath, std::string_view key);

// Copies the stored value of every corrected field into the record about to be saved.
void restoreManualFields(std::span<InvoiceRecord> records,
                         const std::unordered_map<std::string, InvoiceRecord>& stored);
// One field; keys outside the editable ones are ignored.
void restoreField(InvoiceRecord& target, const InvoiceRecord& stored, std::string_view key);

}  // namespace ivbk::store
