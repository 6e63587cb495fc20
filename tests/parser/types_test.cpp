#include "parser/types.h"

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

}  // namespace
}  // namespace ivbk::parser
