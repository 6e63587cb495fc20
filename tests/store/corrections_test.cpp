/*
 * Tests manual corrections. UpdateInvoiceFieldBySource writes one editable field of the row with a
 * given source path, refreshes updated_at and records the field's JSON key once in manual_fields.
 * A later BatchUpsertInvoices puts the listed editable values back over the fresh recognition. The
 * tests also cover amount parsing, the words written for a corrected total, tolerance of
 * unreadable lists, coverage of every editable key, and setting the verify status.
 */
#include "store/corrections.h"

#include <gtest/gtest.h>

#include "common/numbers.h"
#include "parser/amount.h"
#include "store/invoices.h"
#include "store/records_json.h"
#include "store/samples.h"

namespace ivbk::store {
namespace {

using samples::OpenStore;
using samples::recognised;

// Selects the single sample row in the raw SQL checks.
const std::string kRow = "source_path='/lib/a.pdf'";

TEST(CorrectionTest, EditWritesValueStampAndListsTheKeyOnce) {
  OpenStore s;
  ASSERT_TRUE(s->UpsertInvoice(recognised("/lib/a.pdf")));
  // Backdates the stamp so that its refresh by the edit can be seen.
  s.exec("UPDATE invoices SET updated_at='2000-01-01 00:00:00'");

  // The text is stored as typed, spaces included.
  ASSERT_TRUE(s->UpdateInvoiceFieldBySource("/lib/a.pdf", "sellerName", " 新卖方 "));
  EXPECT_EQ(s.text("SELECT seller_name FROM invoices WHERE " + kRow), " 新卖方 ");
  EXPECT_NE(s.text("SELECT updated_at FROM invoices WHERE " + kRow), "2000-01-01 00:00:00");
  EXPECT_EQ(s.text("SELECT manual_fields FROM invoices WHERE " + kRow), "[\"sellerName\"]");

  ASSERT_TRUE(s->UpdateInvoiceFieldBySource("/lib/a.pdf", "sellerName", "再改"));
  // "1.5e1" is stored as 15, and an empty amount becomes NULL. The key list keeps first-edit order
  // and does not repeat sellerName after the second edit.
  ASSERT_TRUE(s->UpdateInvoiceFieldBySource("/lib/a.pdf", "taxAmount", "1.5e1"));
  ASSERT_TRUE(s->UpdateInvoiceFieldBySource("/lib/a.pdf", "totalAmount", ""));
  EXPECT_EQ(s.text("SELECT seller_name FROM invoices WHERE " + kRow), "再改");
  EXPECT_EQ(s.count(kRow + " AND tax_amount = 15 AND total_amount IS NULL"), 1);
  EXPECT_EQ(s.text("SELECT manual_fields FROM invoices WHERE " + kRow),
            "[\"sellerName\",\"taxAmount\",\"totalAmount\"]");
}

TEST(CorrectionTest, ACorrectedTotalIsWrittenOutInWordsAndKeepsThemOnRecognition) {
  OpenStore s;
  ASSERT_TRUE(s->UpsertInvoice(recognised("/lib/a.pdf")));
  const struct {
    const char* value;
    const char* words;
  } cases[] = {{"1779.2", "壹仟柒佰柒拾玖元贰角整"}, {"0", "零元整"}, {"", ""}, {"10010.05", "壹万零壹拾元零伍分"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(s->UpdateInvoiceFieldBySource("/lib/a.pdf", "totalAmount", c.value)) << c.value;
    EXPECT_EQ(s.text("SELECT total_amount_words FROM invoices WHERE " + kRow), c.words) << c.value;
  }
  // The file still prints its old words: a new recognition keeps the corrected ones.
  auto again = recognised("/lib/a.pdf");
  // The recognised words are the file's own, yet the words from the last correction survive.
  ASSERT_TRUE(s->BatchUpsertInvoices(std::span(&again, 1)));
  EXPECT_EQ(s.text("SELECT total_amount_words FROM invoices WHERE " + kRow), "壹万零壹拾元零伍分");
}

TEST(CorrectionTest, RejectedEditsWriteNothing) {
  OpenStore s;
  ASSERT_TRUE(s->UpsertInvoice(recognised("/lib/a.pdf")));
  const struct {
    const char* path;
    const char* key;
    const char* value;
    const char* error;
  } cases[] = {
      {"/lib/a.pdf", "totalAmount", "1,000", "金额格式不正确: \"1,000\" 不是有效的数字"},
      {"/lib/a.pdf", "totalAmount", " 12", "金额格式不正确: \" 12\" 不是有效的数字"},
      {"/lib/a.pdf", "amount", "inf", "金额格式不正确: \"inf\" 不是有效的数字"},
      {"/lib/a.pdf", "qrRawText", "x", "不允许编辑的字段: qrRawText"},
      {"/lib/a.pdf", "fileName", "x", "不允许编辑的字段: fileName"},
      {"/lib/a.pdf", "SellerName", "x", "不允许编辑的字段: SellerName"},
      {"/lib/a.pdf", "manualFields", "[]", "不允许编辑的字段: manualFields"},
      {"/lib/none.pdf", "sellerName", "x", "查询没有返回结果"},
  };
  for (const auto& c : cases) {
    auto r = s->UpdateInvoiceFieldBySource(c.path, c.key, c.value);
    ASSERT_FALSE(r) << c.key;
    EXPECT_EQ(r.error().message, c.error);
  }
  // None of the rejected edits changed the row: the list is still empty and the total and seller
  // are the sample's.
  EXPECT_EQ(s.count("manual_fields = '[]' AND total_amount = 106 AND seller_name = '上海示例科技有限公司'"), 1);
  EXPECT_EQ(s.count(), 1);
}

TEST(CorrectionTest, AmountTexts) {
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {{"12.5", 12.5}, {"-3", -3.0},        {"+5", 5.0},          {"1e3", 1000.0},   {".5", 0.5},
               {"0", 0.0},     {"1,000", std::nullopt}, {"12 ", std::nullopt}, {"abc", std::nullopt},
               {"nan", std::nullopt}, {"0x10", std::nullopt}, {"1e999", std::nullopt}, {"+-1", std::nullopt},
               {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parseDecimal(c.text), c.value) << c.text;
}

TEST(CorrectionTest, UnreadableOrForeignListEntries) {
  OpenStore s;
  ASSERT_TRUE(s->UpsertInvoice(recognised("/lib/a.pdf")));
  // An unreadable list counts as no corrections, so re-recognition overwrites the issuer.
  s.exec("UPDATE invoices SET manual_fields = 'not json', issuer = '旧'");
  auto again = recognised("/lib/a.pdf");
  again.Issuer = "新";
  ASSERT_TRUE(s->BatchUpsertInvoices(std::span(&again, 1)));
  EXPECT_EQ(s.text("SELECT issuer FROM invoices WHERE " + kRow), "新");

  // Editing after an unreadable list starts a fresh list holding only that key.
  ASSERT_TRUE(s->UpdateInvoiceFieldBySource("/lib/a.pdf", "issuer", "改"));
  EXPECT_EQ(s.text("SELECT manual_fields FROM invoices WHERE " + kRow), "[\"issuer\"]");

  // Keys outside the editable ones are not restored.
  s.exec("UPDATE invoices SET manual_fields = '[\"qrRawText\",\"issuer\"]', qr_raw_text = '旧'");
  again = recognised("/lib/a.pdf");
  again.QrRawText = "新码";
  // Only the editable issuer is restored. The listed qrRawText takes the newly recognised value.
  ASSERT_TRUE(s->BatchUpsertInvoices(std::span(&again, 1)));
  EXPECT_EQ(s.text("SELECT qr_raw_text || '|' || issuer FROM invoices WHERE " + kRow), "新码|改");

  // Any non-string element or any non-array gives an empty list.
  EXPECT_TRUE(decodeManualFields("[\"a\",1]").empty());
  EXPECT_TRUE(decodeManualFields("{}").empty());
  EXPECT_EQ(decodeManualFields("[\"a\",\"b\"]"), (std::vector<std::string>{"a", "b"}));
}

// Every editable key writes the column behind its own JSON key and survives re-recognition.
TEST(CorrectionTest, EveryEditableKeySurvivesRecognition) {
  OpenStore s;
  ASSERT_TRUE(s->UpsertInvoice(recognised("/lib/a.pdf")));
  Json expected = Json::object();
  int i = 0;
  for (const auto& f : editableTextFields()) expected[std::string(f.key)] = "值" + std::to_string(i++);
  // Amount fields are numbered after all the text fields, so each value is distinct and amounts
  // are edited after totalAmountWords.
  for (const auto& f : editableAmountFields()) expected[std::string(f.key)] = 1000.0 + i++;
  // 31 is the number of editable text and amount keys together.
  ASSERT_EQ(expected.size(), 31u);
  for (const auto& [key, value] : expected.items()) {
    // Amounts pass through std::to_string, which prints six decimals (for example "1017.000000"),
    // and the edit must accept that form.
    const std::string text = value.is_string() ? value.get<std::string>() : std::to_string(value.get<double>());
    ASSERT_TRUE(s->UpdateInvoiceFieldBySource("/lib/a.pdf", key, text)) << key;
  }
  // The total, corrected after its words, wrote them anew.
  expected["totalAmountWords"] = parser::amountToChinese(expected["totalAmount"].get<double>());
  auto fresh = recognised("/lib/a.pdf");
  ASSERT_TRUE(s->BatchUpsertInvoices(std::span(&fresh, 1)));
  // The sample row is the only one, so its ID is 1.
  const Json stored = toJson(**s->GetInvoice(1));
  for (const auto& [key, value] : expected.items()) EXPECT_EQ(stored[key], value) << key;
  // After re-recognition the list still holds all 31 keys.
  EXPECT_EQ(decodeManualFields(stored["manualFields"].get<std::string>()).size(), 31u);
}

TEST(CorrectionTest, VerifyStatus) {
  OpenStore s;
  ASSERT_TRUE(s->UpsertInvoice(recognised("/lib/a.pdf")));
  const int64_t id = *(*s->DB())->queryInt("SELECT id FROM invoices");
  ASSERT_TRUE(s->UpdateVerifyStatus(id, "verified", "查验一致"));
  // Setting the status of an ID with no row still reports success.
  ASSERT_TRUE(s->UpdateVerifyStatus(id + 1, "verified", "x"));
  auto r = *s->GetInvoice(id);
  EXPECT_EQ(r->VerifyStatus, "verified");
  EXPECT_EQ(r->VerifyMessage, "查验一致");
  // The time has 19 characters with a space at index 10, the same shape as the "2000-01-01
  // 00:00:00" stamps.
  EXPECT_EQ(r->VerifyTime.size(), 19u);
  EXPECT_EQ(r->VerifyTime[10], ' ');
  // A verification is not a correction, so the list stays empty.
  EXPECT_EQ(r->ManualFields, "[]");
}

}  // namespace
}  // namespace ivbk::store
