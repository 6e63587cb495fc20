/*
 * Keeps the user's corrections to invoice fields. The editable-field tables are built once from
 * the field table and map a JSON key to its column and record member. UpdateInvoiceFieldBySource
 * uses them to write one corrected value and, in the same transaction, adds the key to the row's
 * manual_fields list through addManualField. When a batch is saved again, restoreManualFields
 * reads each stored row's list and copies the corrected values over the fresh recognition, so
 * corrections survive re-recognition. UpdateVerifyStatus records a verification result by row id.
 */
#include "store/corrections.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <optional>

#include "common/json.h"
#include "common/numbers.h"
#include "parser/amount.h"
#include "platform/local_time.h"
#include "store/fields.h"
#include "store/invoices.h"
#include "store/store.h"

namespace ivbk::store {

namespace {

constexpr std::string_view kTotalAmountKey = "totalAmount";

// The editable fields of the field table, split by kind, in column order.
struct EditableFields {
  std::vector<EditableText> text;
  std::vector<EditableAmount> amounts;
};

// Built on the first call from forEachInvoiceField, keeping only fields marked editable. Integer
// fields never get in, because only the Text and Amount kinds are collected, so an editable
// integer would be refused as not editable.
const EditableFields& editable() {
  static const EditableFields fields = [] {
    EditableFields out;
    forEachInvoiceField([&](const FieldInfo& f, auto member) {
      if (!f.editable) return;
      using T = std::decay_t<decltype(InvoiceRecord{}.*member)>;
      if constexpr (kindOf<T>() == FieldKind::Text) {
        out.text.push_back({f.key, f.column, member});
      } else if constexpr (kindOf<T>() == FieldKind::Amount) {
        out.amounts.push_back({f.key, f.column, member});
      }
    });
    return out;
  }();
  return fields;
}

// Linear search with an exact, case-sensitive match. An editable amount key returns null here and
// is found by findAmount instead.
const EditableText* findText(std::string_view key) {
  for (const auto& f : editable().text) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

const EditableAmount* findAmount(std::string_view key) {
  for (const auto& f : editable().amounts) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

}  // namespace

std::span<const EditableText> editableTextFields() { return editable().text; }
std::span<const EditableAmount> editableAmountFields() { return editable().amounts; }

std::vector<std::string> decodeManualFields(std::string_view text) {
  // Fast path for the "[]" that FromParserInvoiceData stamps on every new row.
  if (text.empty() || text == "[]") return {};
  const Json j = Json::parse(text, nullptr, false);
  if (!j.is_array()) return {};
  std::vector<std::string> keys;
  for (const auto& item : j) {
    // One non-string element discards the whole list rather than keeping the string ones:
    // ["amount", 3] reads as no keys.
    if (!item.is_string()) return {};
    keys.push_back(item.get<std::string>());
  }
  return keys;
}

Result<> addManualField(sql::Connection& db, std::string_view sourcePath, std::string_view key) {
  // A read followed by a write, so two callers racing on one row depend on the caller's
  // transaction to keep both keys; UpdateInvoiceFieldBySource opens one.
  auto read = db.query("SELECT manual_fields FROM invoices WHERE source_path = ?", {sourcePath});
  if (!read) return std::unexpected(read.error());
  auto stored = read->firstRow([&] { return decodeManualFields(read->text(0)); });
  if (!stored) return std::unexpected(stored.error());
  // An empty outer optional means no row has this path; a row with no corrections gives an empty
  // vector instead and goes on.
  if (!*stored) return fail(std::string(sql::kNoRows));
  auto keys = std::move(**stored);
  // Already listed means nothing is written, so each key appears at most once, in the order of its
  // first correction.
  if (std::find(keys.begin(), keys.end(), key) != keys.end()) return {};
  keys.emplace_back(key);

  const std::string list = dumpJson(Json(keys));
  auto write = db.query("UPDATE invoices SET manual_fields = ? WHERE source_path = ?", {list, sourcePath});
  if (!write) return std::unexpected(write.error());
  return write->run();
}

// Text fields are searched before amounts; a key in neither table, such as one no longer editable,
// changes nothing.
void restoreField(InvoiceRecord& target, const InvoiceRecord& stored, std::string_view key) {
  if (const auto* f = findText(key)) {
    target.*(f->field) = stored.*(f->field);
  } else if (const auto* a = findAmount(key)) {
    target.*(a->field) = stored.*(a->field);
    // The words written for a corrected total go with it, not the ones printed on the file.
    if (key == kTotalAmountKey) target.TotalAmountWords = stored.TotalAmountWords;
  }
}

void restoreManualFields(std::span<InvoiceRecord> records,
                         const std::unordered_map<std::string, InvoiceRecord>& stored) {
  // Records with no stored row are new and keep their recognised values; for the others, every key
  // in the stored list overwrites that field.
  for (auto& r : records) {
    const auto it = stored.find(r.SourcePath);
    if (it == stored.end()) continue;
    for (const auto& key : decodeManualFields(it->second.ManualFields)) restoreField(r, it->second, key);
  }
}

Result<> Store::UpdateInvoiceFieldBySource(std::string_view sourcePath, std::string_view key, std::string_view value) {
  const char* column = nullptr;
  sql::Value param;
  std::optional<double> total;
  // Text is stored exactly as given, untrimmed; an empty value stores the empty string, not NULL.
  if (const auto* f = findText(key)) {
    column = f->column;
    param = value;
  } else if (const auto* a = findAmount(key)) {
    column = a->column;
    // An empty amount clears the column to NULL and leaves total empty, so a cleared total also
    // clears its words below.
    if (value.empty()) {
      param = nullptr;
    } else if (auto number = parseDecimal(value)) {
      param = *number;
      total = *number;
    } else {
      // Anything parseDecimal refuses is rejected before the database is opened, with the typed
      // text quoted in the message.
      return wrap("金额格式不正确", fmt::format("\"{}\" 不是有效的数字", value));
    }
  } else {
    // Keys outside the editable tables, such as the verification fields or file facts, are refused
    // before the database is touched.
    return fail(fmt::format("不允许编辑的字段: {}", key));
  }

  auto db = DB();
  if (!db) return std::unexpected(db.error());
  // Value and list change together: a value without its key would be silently replaced
  // by the next recognition, and two edits of one row must not lose each other's key.
  auto tx = sql::Transaction::begin(**db);
  if (!tx) return wrap("开启事务失败", tx.error());
  {
    // The column is formatted into the SQL text; it always comes from the editable table entry,
    // never from the caller's key text itself.
    auto st = (*db)->query(
        fmt::format("UPDATE invoices SET {} = ?, updated_at = datetime('now','localtime') WHERE source_path = ?", column),
        {param, sourcePath});
    if (!st) return std::unexpected(st.error());
    // A path that matches no row updates nothing and does not fail here; the call then fails at
    // addManualField with sql::kNoRows, before the commit.
    if (auto done = st->run(); !done) return done;
  }
  // A corrected total is written out in words anew, as the invoice would print it.
  if (key == kTotalAmountKey) {
    // A cleared total stores empty words rather than the words printed on the file.
    const std::string words = total ? parser::amountToChinese(*total) : std::string();
    auto st = (*db)->query("UPDATE invoices SET total_amount_words = ? WHERE source_path = ?",
                           {std::string_view(words), sourcePath});
    if (!st) return std::unexpected(st.error());
    if (auto done = st->run(); !done) return done;
  }
  // The key is added only after both writes succeed; any early return skips the commit.
  if (auto added = addManualField(**db, sourcePath, key); !added) return added;
  return tx->commit();
}

Result<> Store::UpdateVerifyStatus(int64_t id, std::string_view status, std::string_view message) {
  auto db = DB();
  if (!db) return std::unexpected(db.error());
  // The verification time comes from the process clock in local time, to the second, while
  // updated_at comes from the database's own clock. An id that matches no row updates nothing and
  // is not an error.
  const std::string now = platform::formatLocalSecond(std::time(nullptr));
  auto st = (*db)->query(
      "UPDATE invoices SET verify_status=?, verify_time=?, verify_message=?, "
      "updated_at=datetime('now','localtime') WHERE id=?",
      {status, std::string_view(now), message, id});
  if (!st) return std::unexpected(st.error());
  return st->run();
}

}  // namespace ivbk::store
