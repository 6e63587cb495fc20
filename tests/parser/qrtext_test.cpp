/*
 * Checks how a QR payload's text becomes invoice fields: parseQRText trims the text, splits it on
 * commas and names the fields by position, normalizeDate rewrites a compact date and checks its
 * month and day, and parseQRTextIntoResult copies the outcome into the Qr fields of an
 * InvoiceData. Error messages are compared as exact strings, counts and quoted text included.
 */
#include "parser/qrtext.h"

#include <gtest/gtest.h>

namespace ivbk::parser {
namespace {

TEST(ParseQRTextTest, ReadsTheFields) {
  // Empty fields are kept, trailing ones too: the two final commas make eight parts. Positions run
  // prefix, type code, code, number, amount, date, check code, then extras.
  const auto q = parseQRText("01,10,,24442000000012345678,123.45,20240315,,");
  ASSERT_TRUE(q) << q.error().message;
  EXPECT_EQ(q->PartCount, 8);
  EXPECT_EQ(q->RawParts.size(), 8u);
  EXPECT_EQ(q->Prefix, "01");
  EXPECT_EQ(q->InvoiceTypeCode, "10");
  EXPECT_EQ(q->InvoiceCode, "");
  EXPECT_EQ(q->InvoiceNumber, "24442000000012345678");
  EXPECT_EQ(q->Amount, "123.45");
  EXPECT_DOUBLE_EQ(q->ParsedAmount, 123.45);
  EXPECT_EQ(q->Date, "20240315");
  EXPECT_EQ(q->ParsedDate, "2024-03-15");
  EXPECT_EQ(q->CheckCode, "");
  EXPECT_EQ(q->Extra1, "");
}

TEST(ParseQRTextTest, TrimsAndKeepsEveryField) {
  // The whole text loses the ideographic space and the newline, and each field loses its spaces,
  // while RawText keeps inner spaces; the sixth extra is found only in RawParts.
  const auto q = parseQRText("\u3000 x , 04 ,044001900111, 12345678 ,1,2024-01-05,c,e1,e2,e3,e4,e5,e6 \n");
  ASSERT_TRUE(q) << q.error().message;
  EXPECT_EQ(q->RawText, "x , 04 ,044001900111, 12345678 ,1,2024-01-05,c,e1,e2,e3,e4,e5,e6");
  EXPECT_EQ(q->Prefix, "x");
  EXPECT_EQ(q->InvoiceTypeCode, "04");
  EXPECT_EQ(q->InvoiceNumber, "12345678");
  EXPECT_EQ(q->ParsedDate, "2024-01-05");
  EXPECT_EQ(q->CheckCode, "c");
  EXPECT_EQ(q->Extra1, "e1");
  EXPECT_EQ(q->Extra5, "e5");
  EXPECT_EQ(q->PartCount, 13);
  EXPECT_EQ(q->RawParts.back(), "e6");
}

TEST(ParseQRTextTest, Errors) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"", "二维码文本为空"},
      {" \t\u3000\u00a0", "二维码文本为空"},
      {" 01,10,1,2,3 ", "发票二维码字段数量不足，需要至少6个字段，当前5个: 01,10,1,2,3"},
      {"hello", "发票二维码字段数量不足，需要至少6个字段，当前1个: hello"},
  };
  for (const auto& c : cases) {
    const auto q = parseQRText(c.text);
    ASSERT_FALSE(q) << c.text;
    EXPECT_EQ(q.error().message, c.want);
  }
}

// A bad amount (text, infinity, NaN, out of range) becomes 0 and a bad date an empty ParsedDate,
// yet the parse still succeeds; -5 is kept.
TEST(ParseQRTextTest, LenientAmountAndDate) {
  const struct {
    const char* amount;
    const char* date;
    double wantAmount;
    const char* wantDate;
  } cases[] = {
      {"0", "2024-03-15", 0, "2024-03-15"},
      {"-5", "240315", -5, "240315"},
      {"abc", "20241315", 0, "",},
      {"inf", "20240100", 0, ""},
      {"nan", "20240231", 0, "2024-02-31"},
      {"1e400", "", 0, ""},
      {"620", "20210728", 620, "2021-07-28"},
  };
  for (const auto& c : cases) {
    const auto q = parseQRText(std::string("01,10,,1,") + c.amount + "," + c.date);
    ASSERT_TRUE(q) << c.amount;
    EXPECT_EQ(q->ParsedAmount, c.wantAmount) << c.amount;
    EXPECT_EQ(q->ParsedDate, c.wantDate) << c.date;
  }
}

// Eight characters without a dash get dashes after the fourth and sixth, whatever those characters
// are; the month must be 01–12 and the day 01–31, the day not checked against the month; other
// texts come back trimmed but otherwise as given.
TEST(NormalizeDateTest, Cases) {
  const struct {
    const char* in;
    const char* want;  // value, or the error text when ok is false
    bool ok;
  } cases[] = {
      {"20240315", "2024-03-15", true},
      {" 20240315 ", "2024-03-15", true},
      {"2024-03-15", "2024-03-15", true},
      {"240315", "240315", true},
      {"2024031", "2024031", true},
      {"abcd-efg", "abcd-efg", true},
      {"20240231", "2024-02-31", true},
      {"xxxx1231", "xxxx-12-31", true},
      {"2024+1+5", "2024-+1-+5", true},
      {"", "日期为空", false},
      {" \u3000", "日期为空", false},
      {"20241315", "月份无效: 13", false},
      {"20240015", "月份无效: 00", false},
      {"2024ab15", "月份无效: ab", false},
      {"2024-115", "2024-115", true},
      {"20240100", "日期无效: 00", false},
      {"20240132", "日期无效: 32", false},
      {"202401+x", "日期无效: +x", false},
  };
  for (const auto& c : cases) {
    const auto r = normalizeDate(c.in);
    EXPECT_EQ(r.has_value(), c.ok) << c.in;
    EXPECT_EQ(r ? *r : r.error().message, c.want) << c.in;
  }
}

TEST(ParseQRTextIntoResultTest, CopiesQrFieldsOnly) {
  InvoiceData d;
  d.InvoiceNumber = "kept";
  parseQRTextIntoResult(" 01,10,044001900111,12345678,100.00,20240105,9876,x ", d);
  EXPECT_EQ(d.QrRawText, "01,10,044001900111,12345678,100.00,20240105,9876,x");
  EXPECT_EQ(d.QrInvoiceType, "10");
  EXPECT_EQ(d.QrInvoiceCode, "044001900111");
  EXPECT_EQ(d.QrInvoiceNumber, "12345678");
  EXPECT_EQ(d.QrInvoiceDate, "2024-01-05");
  EXPECT_EQ(d.QrCheckCode, "9876");
  EXPECT_EQ(d.QrInvoiceAmount, 100.0);
  EXPECT_EQ(d.InvoiceNumber, "kept");
  EXPECT_EQ(d.InvoiceDate, "");
  EXPECT_FALSE(d.TotalAmount);

  // A later payload overwrites the texts but keeps an amount it cannot improve on.
  parseQRTextIntoResult("01,04,,9,0,20241315", d);
  EXPECT_EQ(d.QrInvoiceNumber, "9");
  EXPECT_EQ(d.QrInvoiceDate, "");
  EXPECT_EQ(d.QrCheckCode, "");
  EXPECT_EQ(d.QrInvoiceAmount, 100.0);

  // Zero, negative and unreadable amounts all leave the amount unset.
  for (const char* amount : {"0", "-5", "abc"}) {
    InvoiceData fresh;
    parseQRTextIntoResult(std::string("01,10,,1,") + amount + ",20240105", fresh);
    EXPECT_EQ(fresh.QrInvoiceNumber, "1");
    EXPECT_FALSE(fresh.QrInvoiceAmount) << amount;
  }

  // Payloads that fail to parse leave every field as it was.
  const InvoiceData before = d;
  parseQRTextIntoResult("01,10,1,2,3", d);
  parseQRTextIntoResult("   ", d);
  EXPECT_EQ(d, before);
}

}  // namespace
}  // namespace ivbk::parser
