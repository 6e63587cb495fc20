// Store: the filtered, searched, sorted and paged invoice list and filter choices.
#include <fmt/format.h>

#include "common/text.h"
#include "store/invoices.h"
#include "store/store.h"

namespace ivbk::store {

namespace {

// Maps a lower-cased SearchField to a LIKE condition; only these fixed condition texts are pasted
// into the SQL.
struct SearchColumn {
  std::string_view field;  // SearchField, lower-cased
  const char* condition;
};

// buildWhere lower-cases SearchField before matching it here, so "SellerName" and "sellername"
// both pick seller_name; any other value, the empty one included, falls back to kSearchAll.
constexpr SearchColumn kSearchColumns[] = {
    {"filename", "file_name LIKE ?"},           {"invoicenumber", "invoice_number LIKE ?"},
    {"invoicecode", "invoice_code LIKE ?"},     {"invoicedate", "invoice_date LIKE ?"},
    {"invoicetype", "invoice_type LIKE ?"},     {"sellername", "seller_name LIKE ?"},
    {"buyername", "buyer_name LIKE ?"},         {"issuer", "issuer LIKE ?"},
};
// The search pattern is bound four times, once for each ? mark.
constexpr const char* kSearchAll = "(file_name LIKE ? OR invoice_number LIKE ? OR seller_name LIKE ? OR buyer_name LIKE ?)";

struct SortColumn {
  std::string_view sortBy;  // matched exactly
  const char* key;
};

// SortBy must match a name here exactly, letter case included. total_amount sorts through
// COALESCE, so a row with no amount sorts as 0 among the others.
constexpr SortColumn kSortColumns[] = {
    {"file_name", "file_name"},
    {"created_at", "created_at"},
    {"invoice_date", "invoice_date"},
    {"total_amount", "COALESCE(total_amount, 0)"},
};

// Matched exactly; it selects rows whose sub_dir is empty, that is, files lying directly in the
// root folder.
constexpr std::string_view kRootMarker = "__root";
// Used whenever the requested Limit is below 1.
constexpr int64_t kDefaultLimit = 50;

// clause holds the WHERE text with its ? marks, and params holds one value per mark in the same
// order; argsOf and the LIMIT/OFFSET binding depend on that order.
struct Where {
  std::string clause;
  std::vector<std::string> params;
};

// For example, "acme" becomes "%acme%", a substring match under LIKE.
std::string contains(std::string_view value) { return fmt::format("%{}%", value); }

// The conditions in a fixed order; column names come only from the tables above.
Where buildWhere(const Filter& f) {
  std::vector<std::string> conds;
  Where w;
  // add keeps conds and params in step. Conditions that take no parameter, or take several, are
  // pushed into conds directly instead.
  auto add = [&](const char* cond, std::string param) {
    conds.emplace_back(cond);
    w.params.push_back(std::move(param));
  };
  // Every row of a library usually shares one root folder, so its index selects all rows;
  // the "+" keeps the planner from preferring it over the date index.
  if (!f.RootDir.empty()) add("+root_dir = ?", f.RootDir);
  if (!f.VerifyStatus.empty()) add("verify_status = ?", f.VerifyStatus);
  if (!f.DateFrom.empty()) add("invoice_date >= ?", f.DateFrom);
  if (!f.DateTo.empty()) add("invoice_date <= ?", f.DateTo);
  if (!f.SellerName.empty()) add("seller_name LIKE ?", contains(f.SellerName));
  if (!f.BuyerName.empty()) add("buyer_name LIKE ?", contains(f.BuyerName));
  if (!f.InvoiceType.empty()) add("invoice_type = ?", f.InvoiceType);
  // The marker is tested first so "__root" is never bound as a literal folder name.
  if (f.SubDir == kRootMarker) {
    conds.emplace_back("sub_dir = ''");
  } else if (!f.SubDir.empty()) {
    add("sub_dir = ?", f.SubDir);
  }
  if (!f.Search.empty()) {
    const std::string field = toLowerAscii(f.SearchField);
    const std::string pattern = contains(f.Search);
    const SearchColumn* one = nullptr;
    // Field names in the table are distinct, so at most one entry matches.
    for (const auto& c : kSearchColumns) {
      if (c.field == field) one = &c;
    }
    if (one != nullptr) {
      add(one->condition, pattern);
    } else {
      conds.emplace_back(kSearchAll);
      // For example, Search "A1" with SearchField "" adds four "%A1%" parameters.
      for (int i = 0; i < 4; ++i) w.params.push_back(pattern);
    }
  }
  // "WHERE 1=1" keeps the statement shape the same when no filter is set, so ORDER BY and LIMIT
  // can always follow it.
  w.clause = conds.empty() ? "WHERE 1=1" : fmt::format("WHERE {}", fmt::join(conds, " AND "));
  return w;
}

// An unknown or empty SortBy gives newest-id-first order, and SortAsc is then ignored.
std::string orderClause(const QueryOption& o) {
  for (const auto& c : kSortColumns) {
    if (c.sortBy == o.SortBy) return fmt::format("ORDER BY {} {}", c.key, o.SortAsc ? "ASC" : "DESC");
  }
  return "ORDER BY id DESC";
}

// The filter's parameters, borrowed from where, followed by extra.
std::vector<sql::Value> argsOf(const Where& where, std::initializer_list<sql::Value> extra = {}) {
  // The filter parameters come first, then extra, matching the order of the ? marks in the SQL
  // text.
  std::vector<sql::Value> args(where.params.begin(), where.params.end());
  args.insert(args.end(), extra);
  return args;
}

}  // namespace

Result<QueryResult> Store::QueryInvoices(const QueryOption& option) {
  const Where where = buildWhere(option.Filter);
  // For example, Limit 0 or -5 becomes 50, and an Offset of -3 becomes 0.
  const int64_t limit = option.Limit < 1 ? kDefaultLimit : option.Limit;
  const int64_t offset = option.Offset < 0 ? 0 : option.Offset;
  auto db = DB();
  if (!db) return std::unexpected(db.error());

  QueryResult result;
  {
    // The LIMIT and OFFSET marks come last in the text, so limit and offset are appended after the
    // filter parameters.
    auto page = (*db)->query(fmt::format("SELECT {} FROM invoices {} {} LIMIT ? OFFSET ?", invoiceColumnList(),
                                         where.clause, orderClause(option)),
                             argsOf(where, {limit, offset}));
    if (!page) return wrap("查询数据失败", page.error());
    auto done = page->eachRow(
        [&]() -> Result<> {
          auto rec = scanInvoice(*page);
          if (!rec) return wrap("扫描行失败", rec.error());
          result.Items.push_back(std::move(*rec));
          return {};
        },
        "查询数据失败");
    if (!done) return std::unexpected(done.error());
  }

  // A page that ends before its limit has reached the last match, and so gives the total
  // without a second pass over the rows (a search cannot use an index).
  const auto n = static_cast<int64_t>(result.Items.size());
  // For example, limit 50, offset 100 and 12 rows give a total of 112. A full page may have more
  // rows after it, and an empty page past offset 0 may lie beyond the end, so both cases fall
  // through to COUNT.
  if (n < limit && (n > 0 || offset == 0)) {
    result.Total = offset + n;
    return result;
  }
  auto count = (*db)->query(fmt::format("SELECT COUNT(*) FROM invoices {}", where.clause), argsOf(where));
  if (!count) return wrap("查询总数失败", count.error());
  auto total = count->firstRow([&] { return count->int64(0); });
  if (!total) return wrap("查询总数失败", total.error());
  // An absent count row is taken as 0.
  result.Total = total->value_or(0);
  return result;
}

// Only the four listed columns may be asked for, and anything else fails. An empty rootDir lists
// values across all roots.
Result<std::vector<std::string>> Store::GetDistinctValues(std::string_view column, std::string_view rootDir) {
  static constexpr std::string_view kAllowed[] = {"sub_dir", "invoice_type", "seller_name", "buyer_name"};
  const std::string_view* allowed = nullptr;
  for (const auto& c : kAllowed) {
    if (c == column) allowed = &c;
  }
  if (allowed == nullptr) return fail(fmt::format("不允许的列: {}", column));
  // The column name pasted into the SQL is the table's own string, so it is always one of the four
  // listed names.
  const std::string_view col = *allowed;  // from the table, never the caller's text

  auto db = DB();
  if (!db) return std::unexpected(db.error());
  // Empty strings are left out, and the values come back sorted by the column itself.
  auto st = rootDir.empty()
                ? (*db)->query(fmt::format("SELECT DISTINCT {0} FROM invoices WHERE {0} != '' ORDER BY {0}", col), {})
                : (*db)->query(
                      fmt::format("SELECT DISTINCT {0} FROM invoices WHERE root_dir = ? AND {0} != '' ORDER BY {0}", col),
                      {rootDir});
  if (!st) return std::unexpected(st.error());
  std::vector<std::string> values;
  auto done = st->eachRow([&] { values.push_back(st->text(0)); });
  if (!done) return std::unexpected(done.error());
  return values;
}

}  // namespace ivbk::store
