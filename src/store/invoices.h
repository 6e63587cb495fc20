#pragma once
// Reading and writing whole invoice rows: the shared column list, the row reader and the
// upsert statement used by every operation that returns or saves records.
#include <array>
#include <string>

#include "store/fields.h"
#include "store/records.h"
#include "store/sqlite.h"

namespace ivbk::store {

// The 44 columns every whole-record read selects, in this order, comma separated.
const std::string& invoiceColumnList();

// INSERT of the 41 upsert columns; on a known source_path it keeps id, created_at,
// root_dir and manual_fields, takes every other value and stamps updated_at.
const std::string& upsertInvoiceSql();

// Reads the current row of a statement selecting invoiceColumnList(). Fails when an
// amount or the size holds something other than a number.
Result<InvoiceRecord> scanInvoice(const sql::Statement& row);

// The upsert's parameter values in column order (source_path .. manual_fields); text is
// borrowed from the record.
std::array<sql::Value, kUpsertFieldCount> upsertInvoiceArgs(const InvoiceRecord& r);

// "?,?,?" with n marks.
std::string placeholders(size_t n);

}  // namespace ivbk::store
