#pragma once
// Conversion between the recognition result and the stored invoice row.
#include <cstdint>
#include <string>

#include "parser/types.h"
#include "store/records.h"

namespace ivbk::store {

// A new row from a recognition result plus the file facts. The row is stamped with the
// current recogniser version and an empty correction list; the input's ManualFields is
// ignored because corrections are only ever recorded by the store itself.
InvoiceRecord FromParserInvoiceData(const parser::InvoiceData& d, int64_t fileSize, std::string fileModTime,
                                    std::string subDir, std::string rootDir);

// The stored row as the page's record; file facts, verification and stamps are dropped.
parser::InvoiceData ToParserInvoiceData(const InvoiceRecord& r);

}  // namespace ivbk::store
