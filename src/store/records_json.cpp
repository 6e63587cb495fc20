/*
 * Turns store records into the JSON objects the page receives, and reads the page's filter and
 * query-option texts back into Filter and QueryOption. An invoice record is written field by field
 * through forEachInvoiceField. Absent amounts become null, and a field flagged jsonAfterNext is
 * held back until the next field has been written. The list helpers give null for an empty list.
 * Parsing goes through parseObject and then FieldReader setters, which keep only the first
 * wrong-kind error, so a request fails only after all of its keys have been read.
 */
#include "store/records_json.h"

#include <fmt/format.h>

#include "common/text.h"
#include "store/fields.h"

namespace ivbk::store {

namespace {

// An absent amount becomes JSON null, never 0, so the page can tell "no amount" apart from a zero
// amount.
Json amount(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

template <class T, class F>
Json listOrNull(const std::vector<T>& list, F&& each) {
  // An empty list gives null rather than []; toJson(QueryResult) builds its own array and so still
  // gives [].
  if (list.empty()) return nullptr;
  Json out = Json::array();
  for (const auto& item : list) out.push_back(each(item));
  return out;
}

}  // namespace

Json toJson(const InvoiceRecord& r) {
  Json j = Json::object();
  // A field marked jsonAfterNext waits for the next one to be written first.
  std::optional<std::pair<const char*, Json>> held;
  forEachInvoiceField(r, [&](const FieldInfo& f, const auto& field) {
    Json value;
    // The kind is decided at compile time from the field's own type: amounts are optional<double>
    // and need amount() to map nullopt to null, while every other field converts directly.
    if constexpr (kindOf<std::decay_t<decltype(field)>>() == FieldKind::Amount) {
      value = amount(field);
    } else {
      value = field;
    }
    if (f.jsonAfterNext) {
      held.emplace(f.key, std::move(value));
      return;
    }
    j[f.key] = std::move(value);
    // The held field goes in right after the field that followed it.
    if (held) {
      j[held->first] = std::move(held->second);
      held.reset();
    }
  });
  return j;
}

Json toJson(const QueryResult& r) {
  Json items = Json::array();
  for (const auto& rec : r.Items) items.push_back(toJson(rec));
  // Items starts as Json::array(), so a page with no matches still carries "items": [].
  return Json{{"items", std::move(items)}, {"total", r.Total}};
}

Json toJson(const Summary& s) {
  return Json{{"count", s.Count},
              {"totalAmount", amount(s.TotalAmount)},
              {"amount", amount(s.Amount)},
              {"taxAmount", amount(s.TaxAmount)}};
}

Json toJson(const MonthlyStat& s) {
  return Json{{"month", s.Month}, {"count", s.Count}, {"totalAmount", amount(s.TotalAmount)}};
}

Json toJson(const SellerStat& s) {
  return Json{{"sellerName", s.SellerName}, {"count", s.Count}, {"totalAmount", amount(s.TotalAmount)}};
}

Json toJson(const DirectoryStats& s) {
  return Json{{"totalFiles", s.TotalFiles},
              {"parsedFiles", s.ParsedFiles},
              {"failedFiles", s.FailedFiles},
              {"duplicateFiles", s.DuplicateFiles}};
}

Json toJson(const AuditLog& a) {
  Json j = Json::object();
  j["id"] = a.ID;
  j["eventType"] = a.EventType;
  // With no invoice the key is left out entirely rather than written as null.
  if (a.InvoiceID) j["invoiceId"] = *a.InvoiceID;
  j["detail"] = a.Detail;
  j["createdAt"] = a.CreatedAt;
  return j;
}

Json duplicatesJson(const std::vector<InvoiceRecord>& list) {
  return listOrNull(list, [](const InvoiceRecord& r) { return toJson(r); });
}
Json monthlyTrendJson(const std::vector<MonthlyStat>& list) {
  return listOrNull(list, [](const MonthlyStat& s) { return toJson(s); });
}
Json sellerTopJson(const std::vector<SellerStat>& list) {
  return listOrNull(list, [](const SellerStat& s) { return toJson(s); });
}
Json distinctValuesJson(const std::vector<std::string>& list) {
  return listOrNull(list, [](const std::string& s) { return Json(s); });
}
Json auditLogsJson(const std::vector<AuditLog>& list) {
  return listOrNull(list, [](const AuditLog& a) { return toJson(a); });
}

namespace {

// Reads the fields of one object by case-insensitive key; the table maps lower-case
// names to setters that report a value of the wrong kind.
struct FieldReader {
  // Only the first wrong-kind error is kept; later bad values do not replace it.
  std::optional<Error> error;

  void wrongKind(const std::string& key, const char* kind) {
    if (!error) error = Error{fmt::format("字段 {} 应为{}", key, kind)};
  }
  void text(const std::string& key, const Json& v, std::string& out) {
    if (v.is_string()) {
      out = v.get<std::string>();
    } else if (!v.is_null()) {
      wrongKind(key, "文本");
    }
  }
  void boolean(const std::string& key, const Json& v, bool& out) {
    if (v.is_boolean()) {
      out = v.get<bool>();
    } else if (!v.is_null()) {
      wrongKind(key, "布尔值");
    }
  }
  void integer(const std::string& key, const Json& v, int64_t& out) {
    // Unsigned values above INT64_MAX are rejected so get<int64_t> cannot wrap:
    // 18446744073709551615 fails. A float such as 10.5 also fails, because it is not an integer.
    if (v.is_number_integer() && (!v.is_number_unsigned() || v.get<uint64_t>() <= INT64_MAX)) {
      out = v.get<int64_t>();
    } else if (!v.is_null()) {
      wrongKind(key, "整数");
    }
  }
};

Result<Json> parseObject(std::string_view text) {
  Json j;
  try {
    // The JSON library's exception message becomes the error text, so an empty or malformed text
    // fails here.
    j = Json::parse(text);
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
  // A top-level null is let through; both parsers then return default values, as for an empty
  // object.
  if (!j.is_null() && !j.is_object()) return fail("应为 JSON 对象");
  return j;
}

// lower is the lower-cased key used for matching, and key is kept as sent so the error names it as
// the page wrote it; the function returns true only when the key names a Filter field.
bool readFilterField(FieldReader& in, const std::string& key, const std::string& lower, const Json& v, Filter& f) {
  struct Slot {
    const char* name;
    // A pointer to member lets one table entry set any of the ten string fields.
    std::string Filter::*field;
  };
  static constexpr Slot kSlots[] = {
      {"rootdir", &Filter::RootDir},         {"verifystatus", &Filter::VerifyStatus},
      {"datefrom", &Filter::DateFrom},       {"dateto", &Filter::DateTo},
      {"sellername", &Filter::SellerName},   {"buyername", &Filter::BuyerName},
      {"invoicetype", &Filter::InvoiceType}, {"subdir", &Filter::SubDir},
      {"search", &Filter::Search},           {"searchfield", &Filter::SearchField},
  };
  for (const auto& s : kSlots) {
    if (lower == s.name) {
      in.text(key, v, f.*(s.field));
      return true;
    }
  }
  return false;
}

}  // namespace

Result<Filter> parseFilter(std::string_view text) {
  auto j = parseObject(text);
  if (!j) return std::unexpected(j.error());
  Filter f;
  if (j->is_null()) return f;
  FieldReader in;
  // Keys that match no slot are skipped without error.
  for (const auto& [key, v] : j->items()) readFilterField(in, key, toLowerAscii(key), v, f);
  if (in.error) return std::unexpected(*in.error);
  return f;
}

Result<QueryOption> parseQueryOption(std::string_view text) {
  auto j = parseObject(text);
  if (!j) return std::unexpected(j.error());
  QueryOption o;
  if (j->is_null()) return o;
  FieldReader in;
  for (const auto& [key, v] : j->items()) {
    const std::string lower = toLowerAscii(key);
    // Keys are compared lower-cased, so "SortBy", "sortBy" and "sortby" all land here; any other
    // key, "filter" included, is ignored.
    if (lower == "sortby") {
      in.text(key, v, o.SortBy);
    } else if (lower == "sortasc") {
      in.boolean(key, v, o.SortAsc);
    } else if (lower == "offset") {
      in.integer(key, v, o.Offset);
    } else if (lower == "limit") {
      in.integer(key, v, o.Limit);
    }
  }
  if (in.error) return std::unexpected(*in.error);
  return o;
}

}  // namespace ivbk::store
