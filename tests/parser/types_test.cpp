#include "parser/types.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ivbk::parser {
namespace {

TEST(InvoiceDataTest, EveryKeyAlwaysPresentInOrder) {
  InvoiceData d;
  d.SourceFile = "/lib/a.pdf";
  d.TaxAmount = 0.0;
  d.ParseError = "失败";
  const Json j = toJson(d);
  const std::vector<std::string> order = {
      "qrInvoiceType", "qrInvoiceCode",   "qrInvoiceNumber", "qrInvoiceDate",    "qrInvoiceAmount", "qrCheckCode",
      "qrRawText",     "sellerName",      "buyerName",       "totalAmount",      "amount",          "taxAmount",
      "invoiceDate",   "invoiceCode",     "invoiceNumber",   "invoiceType",      "invoiceTypeCode", "sellerTaxId",
      "buyerTaxId",    "totalAmountWords", "issuer",         "projectName",      "sellerAddress",   "sellerAccount",
      "buyerAddress",  "buyerAccount",    "passengerName", "passengerIdNumber", "tripNumber", "departurePlace",
      "arrivalPlace",  "travelDate",      "departureTime",   "seatClass",        "eTicketNumber",   "remarks",         "manualFields",     "sourceFile",      "fileName",
      "fileExt",       "parseMethod",     "parseError",
  };
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, order);
  EXPECT_TRUE(j["totalAmount"].is_null());
  EXPECT_TRUE(j["qrInvoiceAmount"].is_null());
  EXPECT_TRUE(j["taxAmount"].is_number());
  EXPECT_EQ(j["taxAmount"].get<double>(), 0.0);
  EXPECT_EQ(j["sellerTaxId"], "");
  EXPECT_EQ(invoiceDataFromJson(j), d);
}

// The text written without a tree reads back as the tree's own dump: escapes, non-ASCII,
// invalid bytes, amounts with and without fractions, a value that is not finite.
TEST(InvoiceDataTest, TextReadsBackAsTheTree) {
  InvoiceData d;
  d.SourceFile = "/lib/2024/\xe5\x8f\x91\xe7\xa5\xa8 \"A\"\\b.pdf";
  d.SellerName = "上海示例\t科技\n有限公司\x01\x1f\x7f";
  d.Remarks = "bad \xff\xfe byte";
  d.TotalAmount = 1258.0;
  d.Amount = 1186.79;
  d.TaxAmount = 0.1 + 0.2;
  d.QrInvoiceAmount = std::numeric_limits<double>::infinity();
  std::string text;
  appendJson(text, d);
  const Json tree = Json::parse(dumpJson(toJson(d)));
  EXPECT_EQ(Json::parse(text), tree);
  EXPECT_TRUE(tree["qrInvoiceAmount"].is_null());
  EXPECT_EQ(Json::parse(text)["remarks"], "bad \xEF\xBF\xBD\xEF\xBF\xBD byte");
}

// The table form: the keys once in the object's order, each row the object's values.
TEST(InvoiceDataTest, TableRowsAreTheObjectsValues) {
  InvoiceData a;
  a.SourceFile = "/lib/a.pdf";
  a.TotalAmount = 12.5;
  InvoiceData b;
  b.SourceFile = "/lib/b.pdf";
  b.SellerName = "销售方\"乙\" 𠀀";  // one character beyond the BMP: a pair of escapes
  b.Remarks = "bad \xff byte";
  RecordsTableText table;
  table.add(a);
  table.add(b);
  const Json t = Json::parse(std::move(table).finish());
  ASSERT_EQ(t["rows"].size(), 2u);
  for (size_t r = 0; r < 2; ++r) {
    const Json object = Json::parse(dumpJson(toJson(r ? b : a)));  // invalid bytes replaced
    size_t i = 0;
    for (const auto& [key, value] : object.items()) {
      EXPECT_EQ(t["keys"][i], key);
      EXPECT_EQ(t["rows"][r][i], value) << key;
      ++i;
    }
    EXPECT_EQ(i, t["keys"].size());
  }
  EXPECT_EQ(Json::parse(RecordsTableText{}.finish())["rows"], Json::array());
  // Written in ASCII: the page decodes it without a UTF-8 pass.
  RecordsTableText ascii;
  ascii.add(b);
  const std::string text = std::move(ascii).finish();
  EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

}  // namespace
}  // namespace ivbk::parser
