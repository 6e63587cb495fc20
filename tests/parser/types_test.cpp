#include "parser/types.h"

#include <gtest/gtest.h>

namespace ivbk::parser {
namespace {

TEST(InvoiceDataTest, EveryKeyAlwaysPresentInOrder) {
  InvoiceData d;
  d.SourceFile = "/lib/a.pdf";
  d.TaxAmount = 0.0;
  d.ParseError = "失败";
  const Json j = toJson(d);
  ASSERT_EQ(j.size(), 33u);
  EXPECT_EQ(j.begin().key(), "qrInvoiceType");
  EXPECT_EQ((--j.end()).key(), "parseError");
  EXPECT_TRUE(j["totalAmount"].is_null());
  EXPECT_TRUE(j["qrInvoiceAmount"].is_null());
  EXPECT_TRUE(j["taxAmount"].is_number());
  EXPECT_EQ(j["taxAmount"].get<double>(), 0.0);
  EXPECT_EQ(j["sellerTaxId"], "");
  EXPECT_EQ(invoiceDataFromJson(j), d);
}

}  // namespace
}  // namespace ivbk::parser
