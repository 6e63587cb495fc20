#include "parser/types.h"

#include "common/json_text.h"

namespace ivbk::parser {

namespace {

Json amount(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

struct Writer {
  Json& out;
  void operator()(const char* key, const std::string& v) { out[key] = v; }
  void operator()(const char* key, const std::optional<double>& v) { out[key] = amount(v); }
};

struct TextWriter {
  std::string& out;
  bool first = true;
  void key(const char* k) {
    out += first ? "{\"" : ",\"";
    first = false;
    out += k;
    out += "\":";
  }
  void operator()(const char* k, const std::string& v) {
    key(k);
    appendJsonString(out, v);
  }
  void operator()(const char* k, const std::optional<double>& v) {
    key(k);
    appendJsonNumber(out, v);
  }
};

struct ValueWriter {
  std::string& out;
  bool first = true;
  void comma() {
    if (!first) out += ',';
    first = false;
  }
  void operator()(const char*, const std::string& v) {
    comma();
    appendJsonStringAscii(out, v);
  }
  void operator()(const char*, const std::optional<double>& v) {
    comma();
    appendJsonNumber(out, v);
  }
};

struct Reader {
  const Json& in;
  void operator()(const char* key, std::string& v) {
    if (auto it = in.find(key); it != in.end() && it->is_string()) v = it->get<std::string>();
  }
  void operator()(const char* key, std::optional<double>& v) {
    if (auto it = in.find(key); it != in.end() && it->is_number()) v = it->get<double>();
  }
};

}  // namespace

Json toJson(const InvoiceData& d) {
  Json out = Json::object();
  forEachField(d, Writer{out});
  return out;
}

void appendJson(std::string& out, const InvoiceData& d) {
  TextWriter writer{out};
  forEachField(d, writer);
  out += writer.first ? "{}" : "}";
}

void RecordsJsonText::add(const InvoiceData& d) {
  text_ += text_.empty() ? '[' : ',';
  appendJson(text_, d);
}

std::string RecordsJsonText::finish(std::string_view emptyAs) && {
  if (text_.empty()) return std::string(emptyAs);
  text_ += ']';
  return std::move(text_);
}

RecordsTableText::RecordsTableText() {
  text_ = R"({"keys":[)";
  bool first = true;
  const InvoiceData blank;
  forEachField(blank, [&](const char* key, const auto&) {
    if (!first) text_ += ',';
    first = false;
    appendJsonString(text_, key);
  });
  text_ += R"(],"rows":[)";
}

void RecordsTableText::add(const InvoiceData& d) {
  text_ += empty_ ? "[" : ",[";
  empty_ = false;
  forEachField(d, ValueWriter{text_});
  text_ += ']';
}

std::string RecordsTableText::finish() && {
  text_ += "]}";
  return std::move(text_);
}

InvoiceData invoiceDataFromJson(const Json& j) {
  InvoiceData d;
  if (j.is_object()) forEachField(d, Reader{j});
  return d;
}

const std::map<std::string, std::string, std::less<>>& invoiceTypeNames() {
  // Railway e-tickets (51) and air itineraries (61) are fully digital invoices of their own,
  // named by their printed titles.
  // Fully digital invoices carry 31 (专票) and 32 (普票) in their QR payload, and older
  // electronic 专票 carry 20. 31 and 32 take the names their printed titles give
  // (电子发票（增值税专用发票）, 电子发票（普通发票）), so that one invoice has one type name
  // whether its text or its QR code was read; the code still tells fully digital ones apart.
  static const std::map<std::string, std::string, std::less<>> names = {
      {"01", "增值税专用发票"},
      {"02", "货物运输业增值税专用发票"},
      {"03", "机动车销售统一发票"},
      {"04", "增值税普通发票"},
      {"05", "增值税电子专用发票"},
      {"06", "增值税电子普通发票"},
      {"07", "增值税普通发票（卷式）"},
      {"08", "增值税电子普通发票"},
      {"09", "增值税电子专用发票"},
      {"10", "增值税电子普通发票"},
      {"11", "增值税电子专用发票"},
      {"14", "全电发票"},
      {"15", "全电发票（专票）"},
      {"16", "全电发票（普票）"},
      {"20", "增值税电子专用发票"},
      {"31", "增值税专用发票"},
      {"32", "增值税电子普通发票"},
      {"41", "通行费电子发票（卷式）"},
      {"51", "电子发票（铁路电子客票）"},
      {"61", "电子发票（航空运输电子客票行程单）"},
  };
  return names;
}

std::string invoiceTypeCodeFor(std::string_view name) {
  // The map is ordered by code, so the first match is the smallest code.
  for (const auto& [code, n] : invoiceTypeNames()) {
    if (n == name) return code;
  }
  return "";
}

}  // namespace ivbk::parser
