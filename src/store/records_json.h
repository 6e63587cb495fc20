#pragma once
// JSON forms of the store's records as the page receives them, and the reading of the
// page's query requests. Every key is always written; absent amounts are null.
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "parser/types.h"
#include "store/records.h"

namespace ivbk::store {

Json toJson(const InvoiceRecord& r);
Json toJson(const QueryResult& r);  // "items" is [] when nothing matched
Json toJson(const Summary& s);
Json toJson(const MonthlyStat& s);
Json toJson(const SellerStat& s);
Json toJson(const DirectoryStats& s);
Json toJson(const AuditLog& a);  // "invoiceId" only when there is one

// Lists as the page receives them. The page tells "nothing found" apart by operation:
// the recognised records of a folder come as [], the other lists as null when empty.
Json duplicatesJson(const std::vector<InvoiceRecord>& list);
Json monthlyTrendJson(const std::vector<MonthlyStat>& list);
Json sellerTopJson(const std::vector<SellerStat>& list);
Json distinctValuesJson(const std::vector<std::string>& list);
Json auditLogsJson(const std::vector<AuditLog>& list);

// The page's filter and options texts. Keys are the field names in any letter case
// (rootDir, RootDir, rootdir); unknown keys and null values are ignored; a value of the
// wrong kind fails. The error carries the reader's own message.
Result<Filter> parseFilter(std::string_view text);
// A "filter" key in the options has no effect: the filter always comes from parseFilter.
Result<QueryOption> parseQueryOption(std::string_view text);

}  // namespace ivbk::store
