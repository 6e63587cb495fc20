/*
 * Tests the amount helpers: writing a number as Chinese capital money words and reading such words
 * back, strict decimal parsing, and completing amount, tax and total when one of the three is
 * missing. Each word case is also checked by a round trip, so reader and writer must agree on each
 * form listed.
 */
#include "parser/amount.h"

#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

namespace ivbk::parser {
namespace {

TEST(AmountToChineseTest, WorkedValues) {
  const struct {
    double amount;
    const char* want;
  } cases[] = {
      {0, "零元整"},
      {0.004, "零元整"},
      {0.05, "伍分"},
      {0.5, "伍角"},
      {0.55, "伍角伍分"},
      {1, "壹元整"},
      {10, "壹拾元整"},
      {15, "壹拾伍元整"},
      {101, "壹佰零壹元整"},
      {110, "壹佰壹拾元整"},
      {1001, "壹仟零壹元整"},
      {1010, "壹仟零壹拾元整"},
      {10000, "壹万元整"},
      {10001, "壹万零壹元整"},
      {100000, "壹拾万元整"},
      {10005000, "壹仟万伍仟元整"},
      {10000500, "壹仟万零伍佰元整"},
      {100000000, "壹亿元整"},
      {100000001, "壹亿零壹元整"},
      {100010000, "壹亿零壹万元整"},
      {100.05, "壹佰元零伍分"},
      {100.5, "壹佰元伍角整"},
      {100.56, "壹佰元伍角陆分"},
      {1060, "壹仟零陆拾元整"},
      {123456789.12, "壹亿贰仟叁佰肆拾伍万陆仟柒佰捌拾玖元壹角贰分"},
      // Rounding happens after the multiplication in double precision.
      {1.005, "壹元整"},
      {2.675, "贰元陆角捌分"},
      {0.005, "壹分"},
      {99999999999999.98, "玖拾玖万亿玖仟玖佰玖拾玖亿玖仟玖佰玖拾玖万玖仟玖佰玖拾玖元玖角捌分"},
      {1000000000000, "壹万亿元整"},
      {100000000000001, "壹佰万亿零壹元整"},
      {25254.62, "贰万伍仟贰佰伍拾肆元陆角贰分"},
  };
  // Rounding is to the nearest fen of amount × 100. 0.004 gives 0.4 fen and so 零元整; 0.005 gives
  // one fen; 1.005 gives 100 fen; 2.675 gives 268.
  for (const auto& c : cases) {
    // Zeros follow the cases. 101 writes 零 for the empty tens. 10005000 needs none between the 万
    // group and 伍仟, while 10000500 writes 零伍佰 for the missing thousands. 整 ends the words only
    // when there are no 分, as 100.5 and 100.56 show.
    EXPECT_EQ(amountToChinese(c.amount), c.want) << c.amount;
    // Read back, the words say the same amount.
    const auto back = amountFromChinese(c.want);
    ASSERT_TRUE(back) << c.want;
    EXPECT_EQ(amountToChinese(*back), c.want);
  }
}

TEST(AmountFromChineseTest, PrintedFormsAndWhatIsNoAmountInWords) {
  const struct {
    const char* words;
    std::optional<double> want;
  } cases[] = {
      {"贰万伍仟贰佰伍拾肆圆陆角贰分", 25254.62},
      {"⊗壹佰零陆圆整", 106.0},
      {"壹佰玖拾叁元正", 193.0},
      {"拾元整", 10.0},
      {"伍角", 0.5},
      {"", std::nullopt},
      {"⊗", std::nullopt},
      {"壹佰零陆", std::nullopt},             // no 元, 角 or 分
      {"壹佰元整整", std::nullopt},           // nothing after 整
      {"㻁㑁壹佰元", std::nullopt},           // a broken text layer's characters
      {"价税合计壹佰元", std::nullopt},
      {"壹佰元 ¥100.00", std::nullopt},
  };
  // The reader accepts 圆 for 元, 正 for 整, a leading ⊗, and 拾 without a leading 壹. It refuses words
  // with no unit of money, anything after 整, and any other text around the words.
  for (const auto& c : cases) EXPECT_EQ(amountFromChinese(c.words), c.want) << c.words;
}

TEST(AmountToChineseTest, OutOfRangeInputsStillGiveText) {
  // A negative amount gets a 负 prefix while -0.0 does not. Past 万亿 the units stack, so 1e16 is
  // 壹亿亿. Only infinity and NaN give an empty string.
  EXPECT_EQ(amountToChinese(-100.5), "负壹佰元伍角整");
  EXPECT_EQ(amountToChinese(-0.0), "零元整");
  EXPECT_EQ(amountToChinese(1e16), "壹亿亿元整");
  EXPECT_EQ(amountToChinese(2e20), "贰万亿亿元整");
  EXPECT_FALSE(amountToChinese(1e300).empty());
  EXPECT_FALSE(amountToChinese(std::numeric_limits<double>::max()).empty());
  EXPECT_EQ(amountToChinese(std::numeric_limits<double>::infinity()), "");
  EXPECT_EQ(amountToChinese(std::nan("")), "");
}

TEST(ParseDecimalTest, AcceptsOnlyFiniteDecimals) {
  const struct {
    const char* text;
    std::optional<double> want;
  } cases[] = {
      {"123.45", 123.45}, {"-5", -5.0}, {"+5", 5.0}, {"0", 0.0}, {"1e3", 1000.0},
      {"2.5E-1", 0.25}, {".5", 0.5}, {"5.", 5.0},
      {"", std::nullopt}, {"abc", std::nullopt}, {"1.2.3", std::nullopt}, {".", std::nullopt},
      {"-", std::nullopt}, {"1e", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
      {"inf", std::nullopt}, {"-infinity", std::nullopt}, {"nan", std::nullopt},
      {"0x1A", std::nullopt}, {"1,000.00", std::nullopt}, {"1e999", std::nullopt},
      {"++1", std::nullopt},
  };
  // The whole string must be a finite decimal: no surrounding spaces, no inf or nan, no hex, no
  // thousands separators, and 1e999, which overflows, is refused. An exponent, a missing integer
  // part and a missing fraction part are allowed.
  for (const auto& c : cases) EXPECT_EQ(parseDecimal(c.text), c.want) << c.text;
}

TEST(CompleteAmountsTest, TheMissingOneOfThree) {
  using Opt = std::optional<double>;
  const Opt none;
  const struct {
    const char* name;
    Opt amount, tax, total;
    Opt wantAmount, wantTax, wantTotal;
  } cases[] = {
      {"total from amount and tax", 144.82, 5.18, none, 144.82, 5.18, 150.0},
      {"tax from total and amount", 500.0, none, 500.0, 500.0, 0.0, 500.0},
      {"amount from total and tax", none, 0.1, 0.3, 0.2, 0.1, 0.3},  // to the fen, not 0.19999…
      {"a credit note: all three negative", -100.0, none, -106.0, -100.0, -6.0, -106.0},
      {"a tax of the other sign is a contradiction", 150.0, none, 144.82, 150.0, none, 144.82},
      {"two absent", 100.0, none, none, 100.0, none, none},
      {"all present, even when they disagree", 100.0, 6.0, 107.0, 100.0, 6.0, 107.0},
      {"a zero counts as present", 0.0, none, 0.0, 0.0, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    Opt amount = c.amount, tax = c.tax, total = c.total;
    // A value is filled only when exactly one of the three is absent, and it is computed to the
    // fen, so 0.3 − 0.1 gives 0.2. A derived tax whose sign differs from the others stays absent,
    // and values already present are left as given.
    completeAmounts(amount, tax, total);
    EXPECT_EQ(amount, c.wantAmount) << c.name;
    EXPECT_EQ(tax, c.wantTax) << c.name;
    EXPECT_EQ(total, c.wantTotal) << c.name;
  }
  // amountsAgree compares to the fen: 0.1 + 0.2 matches 0.3 although the double sum is not exactly
  // 0.3, while a total one fen off does not match.
  EXPECT_TRUE(amountsAgree(0.1, 0.2, 0.3));
  EXPECT_TRUE(amountsAgree(144.82, 5.18, 150));
  EXPECT_FALSE(amountsAgree(144.82, 5.18, 150.01));
}

}  // namespace
}  // namespace ivbk::parser
