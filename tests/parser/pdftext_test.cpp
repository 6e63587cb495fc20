/*
 * Checks the invoice text parser on synthetic pages given as lists of positioned text pieces,
 * where a larger y stands higher on the page. The helpers at and row build the pieces. Most tests
 * are case tables that feed one field rule (label values, dates, type, parties, tax IDs, project
 * name, amounts) and compare its result. The ParsePDFTextItems tests run whole pages through
 * parsePDFTextItems and check each field it writes into InvoiceData. amountsOf repeats the page
 * path for amounts alone: normalise the pieces, group them into lines with kBaselineTolerance,
 * then extract.
 */
#include "parser/pdftext.h"

#include <functional>

#include <gtest/gtest.h>

namespace ivbk::parser {
namespace {

using Items = std::vector<textItem>;

// Pieces that share the default y of 700 fall on one line, so single-line cases give only text and
// x.
textItem at(const char* text, double x, double y = 700) { return textItem{text, x, y}; }

// Pieces of one line, 60 points apart.
Items row(std::initializer_list<const char*> texts, double y = 700) {
  // Three texts land at x 20, 80 and 140, all at the same y, so the rules read them as one line
  // from left to right.
  Items out;
  double x = 20;
  for (const char* t : texts) {
    out.push_back(at(t, x, y));
    x += 60;
  }
  return out;
}

// afterLabel takes the value from the label's own piece, or from the pieces to its right, after
// skipping colons of either width, slashes and 、. Adjacent value pieces are joined, so 王, 丽 and an
// empty piece give 王丽. It stops at another label such as 开票日期： or 备注, yet keeps a lone colon that
// follows the value. The first occurrence of the label wins. A missing label, or a neighbour that
// carries a label of its own, gives "".
TEST(AfterLabelTest, ValueInThePieceOrToItsRight) {
  const struct {
    Items line;
    const char* label;
    const char* want;
  } cases[] = {
      {row({"发票号码：", "24442000000012345678", "开票日期：", "2024年03月15日"}), "发票号码", "24442000000012345678"},
      {row({"发票号码：", "24442000000012345678", "开票日期：", "2024年03月15日"}), "开票日期", "2024年03月15日"},
      {row({"发票号码:", ":", "12345678"}), "发票号码", "12345678"},
      {row({"发票号码：12345678", "x"}), "发票号码", "12345678"},
      {row({"发票号码：：: 12345678"}), "发票号码", "12345678"},
      {row({"发票号码：：:", "123"}), "发票号码", "123"},
      {row({"发票号码： /", "、", "123"}), "发票号码", "123"},
      {row({"开票人：", "王", "丽", "", "李"}), "开票人", "王丽"},
      {row({"开票人：", "王丽", "备注", "李"}), "开票人", "王丽"},
      {row({"开票人：", "王丽", ":"}), "开票人", "王丽:"},
      {row({"发票代码", ":033002000211"}), "发票代码", "033002000211"},
      {row({"发票号码", "1", "发票号码：2"}), "发票号码", "1"},
      {row({"发票号码"}), "发票号码", ""},
      {row({"发票号码：", "名称：某公司"}), "发票号码", ""},
      {row({"校验码：1234"}), "发票号码", ""},
  };
  // Each failure prints the line's first piece and the label, to tell the cases apart.
  for (const auto& c : cases) EXPECT_EQ(afterLabel(c.line, c.label), c.want) << c.line[0].str << " / " << c.label;
}

// extractLabelValue strips the label and a colon, then trims blanks. The two mixed-colon cases fix
// the order: after 名称: a full-width colon stays, but after 名称： a half-width one is dropped too.
// Text without the label gives "".
TEST(ExtractLabelValueTest, Cases) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"名称：广州穗达贸易有限公司", "广州穗达贸易有限公司"},
      {"购买方名称： 北京公司 ", "北京公司"},
      {"名称:：X", "：X"},
      {"名称：:X", "X"},
      {"名称：", ""},
      {"纳税人", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extractLabelValue(c.text, "名称"), c.want) << c.text;
}

// normalizeInvoiceDate rewrites 年月日 and slash dates as YYYY-MM-DD, even with blanks, a leading
// label or a missing 日. Month and day are padded to two digits, so 3 becomes 03, and the 13/40
// case shows they are not range-checked. Dashed dates, eight bare digits and words come back as
// given. A lone ideographic space gives "".
TEST(NormalizeInvoiceDateTest, Cases) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"2024年03月15日", "2024-03-15"},
      {" 2024 年 3 月 5 日 ", "2024-03-05"},
      {"开票日期：2024年3月5", "2024-03-05"},
      {"2024年13月40日", "2024-13-40"},
      {"2024/3/5", "2024-03-05"},
      {"2021-07-28", "2021-07-28"},
      {"20240315", "20240315"},
      {"见备注", "见备注"},
      {"\u3000", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeInvoiceDate(c.in), c.want) << c.in;
}

// Both 电子发票（普通发票） and the itinerary title map to 增值税电子普通发票, and 全电发票 takes 普票 from a piece below
// it. In the reordered case the pieces at 690 read 电子发票 then （专用发票）, ahead of 普通 at 680, so the
// special-invoice entry matches first. A title that matches no entry, or no pieces at all, gives
// "".
TEST(ExtractInvoiceTypeTest, FirstMatchingEntryOverTheTitleArea) {
  const struct {
    Items items;
    const char* want;
  } cases[] = {
      {{at("电子发票（增值税专用发票）", 200)}, "增值税专用发票"},
      {{at("电子发票（普通发票）", 200)}, "增值税电子普通发票"},
      {{at("贵州增值税电子专用发票", 200)}, "增值税电子专用发票"},
      {{at("浙江增值税电子普通发票", 200)}, "增值税电子普通发票"},
      {{at("货物运输业增值税专用发票", 200)}, "货物运输业增值税专用发票"},
      {{at("机动车销售统一发票", 200)}, "机动车销售统一发票"},
      {{at("二手车销售统一发票", 200)}, "二手车销售统一发票"},
      {{at("增值税普通发票", 200)}, "增值税普通发票"},
      {{at("全电发票（专票）", 200)}, "全电发票（专票）"},
      {{at("全电发票", 200), at("普票", 200, 690)}, "全电发票（普票）"},
      {{at("全电发票", 200)}, "全电发票"},
      {{at("电子发票（航空运输电子客票行程单）", 200)}, "增值税电子普通发票"},
      // Pieces are read top to bottom, then left to right, whatever their list order.
      {{at("（专用发票）", 300, 690), at("电子发票", 200, 690), at("普通", 100, 680)}, "增值税电子专用发票"},
      {{at("收据", 200)}, ""},
      {{}, ""},
  };
  // The message guards the empty case, which has no first piece to print.
  for (const auto& c : cases) EXPECT_EQ(extractInvoiceType(c.items), c.want) << (c.items.empty() ? "" : c.items[0].str);

  // Only the 20 highest pieces count.
  Items crowded;
  // Twenty filler pieces at y 800 down to 781 all stand above the title at 700, which makes the
  // title the 21st piece and out of reach.
  for (int i = 0; i < 20; ++i) crowded.push_back(at("x", 10, 800 - i));
  crowded.push_back(at("电子发票", 10, 700));
  EXPECT_EQ(extractInvoiceType(crowded), "");
  // pop_back drops the title at 700. The one added at 790 stands above nine fillers and so ranks
  // inside the top 20.
  crowded.pop_back();
  crowded.push_back(at("电子发票", 10, 790));
  EXPECT_EQ(extractInvoiceType(crowded), "增值税电子普通发票");
}

// findCompany with true reads the left half (x below half) and with false the right. On the left,
// the item line led by *, the seal text and the label are skipped. The 有限公司 piece at 450 then
// outranks 张伟, which stands higher at 470, so a company suffix beats a bare name.
TEST(CompanyTest, SideSuffixAndExclusions) {
  const double half = 300;
  const Items items = {
      at("*服务*技术服务费有限公司", 20, 500),  // an item line, never a company
      at("发票专用章有限公司", 20, 490),
      at("开票人", 20, 480),
      at("张伟", 20, 470),
      at("深圳市云帆信息技术有限公司", 320, 460),
      at("广州穗达贸易有限公司", 20, 450),
  };
  EXPECT_EQ(findCompany(items, true, half), "广州穗达贸易有限公司");
  EXPECT_EQ(findCompany(items, false, half), "深圳市云帆信息技术有限公司");
  // Without a suffix, a short all-Han piece is taken.
  EXPECT_EQ(findCompany({at("开票人", 20), at("张伟", 20), at("王 丽", 20)}, true, half), "张伟");
  EXPECT_EQ(findCompany({at("A公司", 320)}, true, half), "");
  // Labels and item-table headers are never names.
  EXPECT_EQ(findCompany({at("单价", 320), at("规格型号", 330), at("备注", 340), at("销售方", 350), at("王五", 360)}, false, half),
            "王五");

  // "名称：" pieces first, by side; an empty value falls back to the company search.
  const Items named = {at("名称：", 20, 600), at("名称:王五", 20, 590), at("名称：赵六", 320, 580), at("北京公司", 20)};
  // The empty 名称： at 600 yields nothing. 名称:王五 at x 20 gives the buyer and 名称：赵六 at x 320 the
  // seller.
  EXPECT_EQ(extractBuyerName(named, half), "王五");
  EXPECT_EQ(extractSellerName(named, half), "赵六");
  // With only an empty 名称： on the buyer side, the search falls back to companies and finds 北京公司.
  EXPECT_EQ(extractBuyerName({at("名称：", 20, 600), at("北京公司", 60, 600)}, half), "北京公司");

  // collectOrderedCompanies keeps pieces in top-to-bottom order with their text untouched,
  // trailing blank included. 发票公司 is dropped and 杭州中心 kept, so suffixes other than 公司 count too.
  const Items ordered = {at("北京公司", 20, 600), at("发票公司", 20, 590), at("上海公司 ", 20, 580), at("杭州中心", 20, 570)};
  const auto companies = collectOrderedCompanies(ordered);
  ASSERT_EQ(companies.size(), 3u);
  EXPECT_EQ(companies[0].str, "北京公司");
  EXPECT_EQ(companies[1].str, "上海公司 ");
  EXPECT_EQ(companies[2].str, "杭州中心");
}

// findTaxID tries three passes in turn, each limited to the requested half of the page; true means
// the left half.
TEST(TaxIDTest, LabelThenSameLineThenAnyPiece) {
  const double half = 300;
  // Pass 1: the run inside a label piece on the requested side.
  EXPECT_EQ(findTaxID({at("x91440100GC823F5B67", 20), at("纳税人识别号：91440300714607HA7B", 320)}, false, half),
            "91440300714607HA7B");
  // Pass 2: right of a label on its line (within 3.5), on the requested side.
  const Items sameLine = {at("统一社会信用代码/纳税人识别号：", 20, 500), at("91440100GC823F5B67", 120, 503.5),
                          at("91440300714607HA7B", 330, 504)};
  // The buyer's ID at y 503.5 is 3.5 above its label at 500, just inside the same-line limit.
  EXPECT_EQ(findTaxID(sameLine, true, half), "91440100GC823F5B67");
  EXPECT_EQ(findTaxID(sameLine, false, half), "91440300714607HA7B");  // pass 3: 504 is 4 away
  // Pass 3 takes a run of an ID's length only; a longer run is no ID, nor are its first 20.
  EXPECT_EQ(findTaxID({at("No.24442000000012345678901", 320), at("913301068DDGEH4E7H", 320)}, false, half),
            "913301068DDGEH4E7H");
  // Fourteen digits fit no ID shape, so no pass finds anything.
  EXPECT_EQ(findTaxID({at("12345678901234", 20)}, true, half), "");
  // Nor the digits of an address or account line.
  EXPECT_EQ(findTaxID({at("地址、电话：", 20, 600), at("0571880012341385712345", 100, 600), at("开户行及账号：", 20, 580),
                       at("330105016727000012", 100, 580)},
                      true, half),
            "");

  // collectOrderedTaxIDs keeps trimmed pieces that are IDs in themselves. The 20-digit invoice
  // number, the dash-led run and the 19-digit account are dropped, while 15 digits pass as an old
  // registration number.
  const Items ids = {at("24442000000012345678", 10), at(" 91440100GC823F5B67 ", 10), at("-91440300714607HA7B", 10),
                     at("330104016001234", 10), at("3301040160012345678", 10)};
  EXPECT_EQ(collectOrderedTaxIDs(ids), (std::vector<std::string>{"91440100GC823F5B67", "330104016001234"}));
  // A bank account or phone number to the right of its label is no tax ID.
  const Items bank = {at("开户行及账号：", 10, 600), at("杭州银行", 60, 600), at("330104016001234567", 120, 601),
                      at("9133010071BDH8G38L", 120, 580), at("银行账号：", 300, 560), at("330105016727000012", 350, 560),
                      at("地址、电话：", 10, 540), at("057188001234138571", 120, 540)};
  // Pieces to the right of 开户行及账号, 银行账号 or 地址、电话 on their line are excluded, even the one at y 601
  // beside a label at 600. The ID at 580 sits on no such line and stays.
  EXPECT_EQ(collectOrderedTaxIDs(bank), (std::vector<std::string>{"9133010071BDH8G38L"}));
}

// taxIdRun returns the first run of letters and digits with an ID's length and shape, bounded by
// other characters such as * or blanks. Seventeen characters count only as digits, so the
// 18-character code that lost its first character gives nothing. Lengths 19 and 23 give nothing,
// and a full-width digit breaks the run.
TEST(TaxIDTest, RunOfAnIDsShape) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"913301068DDGEH4E7H", "913301068DDGEH4E7H"},                      // unified social credit code
      {"330106123456789", "330106123456789"},                            // old registration number
      {"33010619800101123X01", "33010619800101123X01"},                  // identity card and two digits
      {"纳税人识别号：913301068DDGEH4E7H", "913301068DDGEH4E7H"},
      {"13301068DDGEH4E7H", ""},                                          // 18 that lost its first character
      {"33010619800101123", "33010619800101123"},                        // 17 digits: an old ID card and two
      {"3301040160012345678", ""},                                        // 19: an account number
      {"No.24442000000012345678901", ""},                                 // 23 is no ID, nor its first 20
      {"12345 913301068DDGEH4E7H", "913301068DDGEH4E7H"},                // the first run of an ID's shape
      {"-5-045-0/*91330106ABCDEFGH1J*-18", "91330106ABCDEFGH1J"},
      {"91330106８DDGEH4E7H", ""},                                        // full-width digits are no part of one
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(taxIdRun(c.text), c.want) << c.text;
}

// isPlausibleName rejects any label, header or fragment of one (验码, 识别号, 称). It also rejects text
// led by a colon, text holding U+FFFD, and empty or blank text. Surrounding blanks and Latin names
// pass.
TEST(PlausibleNameTest, NeverALabelOrAPieceOfOne) {
  const struct {
    const char* name;
    bool want;
  } cases[] = {
      {"广州穗达贸易有限公司", true},
      {"张伟", true},
      {"Example Trading Co., Ltd.", true},
      {" 广州穗达贸易有限公司 ", true},
      {"：广州穗达贸易有限公司", false},  // the value of a label whose characters were lost
      {":广州穗达贸易有限公司", false},
      {"名称：", false},
      {"验码", false},  // what is left of 校验码
      {"纳税人识别号", false},
      {"识别号", false},
      {"称", false},
      {"销售方", false},
      {"规格型号", false},
      {"服务名称", false},
      {"广州\uFFFD公司", false},
      {"", false},
      {"\u3000", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPlausibleName(c.name), c.want) << c.name;
}

// normaliseTextItems removes ideographic spaces inside a label and before its colon, but keeps the
// one after the colon. It joins pieces of one line that together spell a whole label, along with a
// following colon and any value in the colon's piece. Pieces that spell no label, or only a
// label's start such as 开户行, stay apart. So do pieces on different lines.
TEST(NormaliseTextItemsTest, LetterSpacedAndSplitLabels) {
  // Compares text only; positions are checked separately after the table.
  auto texts = [](const Items& items) {
    std::vector<std::string> out;
    for (const auto& it : items) out.push_back(it.str);
    return out;
  };
  using Texts = std::vector<std::string>;
  const struct {
    const char* name;
    Items items;
    Texts want;
  } cases[] = {
      {"ideographic spaces inside a label", {at("名\u3000\u3000\u3000\u3000称:广州穗达贸易有限公司", 20)},
       {"名称:广州穗达贸易有限公司"}},
      {"a gap before the colon and after it", {at("纳\u3000税\u3000人\u3000识\u3000别\u3000号\u3000：\u300091440300714607HA7B", 20)},
       {"纳税人识别号：\u300091440300714607HA7B"}},
      {"blanks between words stay", {at("Example\u3000Trading 有限公司", 20)}, {"Example\u3000Trading 有限公司"}},
      {"名 | 称：", row({"名", "称：", "深圳市云帆信息技术有限公司"}), {"名称：", "深圳市云帆信息技术有限公司"}},
      {"名 | 称:value", row({"名", "称:武汉文澜图书有限公司"}), {"名称:武汉文澜图书有限公司"}},
      {"名 | 称 | ：value", row({"名", "称", "：苏州龙宇精密机械有限公司"}), {"名称：苏州龙宇精密机械有限公司"}},
      {"a character a piece", row({"纳", "税", "人", "识", "别", "号", "：", "9142010643B29CBH35"}),
       {"纳税人识别号：", "9142010643B29CBH35"}},
      {"a label whose colon was lost", row({"名", "称", "广州穗达贸易有限公司"}), {"名称", "广州穗达贸易有限公司"}},
      {"合 | 计", row({"合", "计", "¥500.00", "***"}), {"合计", "¥500.00", "***"}},
      {"the longer label", row({"统一社会信用代码", "/纳税人识别号：", "91440300714607HA7B"}),
       {"统一社会信用代码/纳税人识别号：", "91440300714607HA7B"}},
      {"pieces that spell no label stay", row({"名", "张伟"}), {"名", "张伟"}},
      {"nor does a label's start alone", row({"开", "户", "行"}), {"开", "户", "行"}},
      {"a value is no colon", row({"名称", "广州"}), {"名称", "广州"}},
      {"only pieces of one line", {at("名", 20, 700), at("称：", 60, 690)}, {"名", "称："}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(normaliseTextItems(c.items)), c.want) << c.name;

  // The joined piece keeps its place in reading order and its first piece's position.
  const Items joined = normaliseTextItems({at("发票号码：", 300, 720), at("名", 20, 700), at("称：", 60, 701), at("张伟", 100, 700)});
  ASSERT_EQ(joined.size(), 3u);
  EXPECT_EQ(joined[1], at("名称：", 20, 700));
}

// findUniqueInvoiceNumber returns a 20-digit number only when every candidate, once trimmed,
// agrees. Two different numbers, or a number inside a longer piece, give "".
TEST(UniqueValueTest, NumberAndDate) {
  EXPECT_EQ(findUniqueInvoiceNumber({at("24442000000012345678", 1), at(" 24442000000012345678", 2)}), "24442000000012345678");
  EXPECT_EQ(findUniqueInvoiceNumber({at("24442000000012345678", 1), at("24442000000012345679", 2)}), "");
  EXPECT_EQ(findUniqueInvoiceNumber({at("No 24442000000012345678", 1), at("123", 2)}), "");

  // Dates are compared after normalising, so 3月5日 and 03 月 05 日 agree.
  EXPECT_EQ(findUniqueInvoiceDate({at("开票日期：2024年3月5日", 1), at("2024 年 03 月 05 日", 2)}), "2024-03-05");
  EXPECT_EQ(findUniqueInvoiceDate({at("2024年3月5日", 1), at("2024年3月6日", 2)}), "");
  // The strict pattern needs 日; a numeric date is not a candidate.
  EXPECT_EQ(findUniqueInvoiceDate({at("2024年3月5", 1), at("2024-03-05", 2)}), "");
}

// cleanProjectName trims blanks and drops a single trailing 无 and any trailing asterisks. Leading
// and inner asterisks stay, so *现代服务*技术服务费 is unchanged.
TEST(CleanProjectNameTest, Cases) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"餐饮服务无", "餐饮服务"},
      {"*运输服务**", "*运输服务"},
      {" 无* ", ""},
      {"无无", "无"},
      {"*现代服务*技术服务费", "*现代服务*技术服务费"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanProjectName(c.in), c.want) << c.in;
}

// extractProjectName reads rows under the header. A name-column piece with no figure on its row
// continues the name above it, and rows within 3 points merge. Equal names collapse, and different
// ones are joined with " | ". A piece starting with 合, even 合作费, ends the table, as does a row
// holding only a yuan figure; a yuan figure beside a name does not.
TEST(ExtractProjectNameTest, Rows) {
  const Items header = {at("项目名称", 40, 500), at("规格型号", 100, 500), at("金额", 300, 500)};
  auto with = [&](Items rows) {
    Items all = header;
    all.insert(all.end(), rows.begin(), rows.end());
    return all;
  };
  const struct {
    const char* name;
    Items items;
    const char* want;
  } cases[] = {
      // The edge is halfway to 规格型号 (x 70): a piece at 69 is a name, one at 71 is not.
      {"edge", with({at("甲", 69, 480), at("乙", 71, 470), at("1", 300, 470)}), "甲"},
      {"wrapped name", with({at("*信息技术服务*软件开发", 10, 480), at("100.00", 300, 480), at("服务费", 10, 470)}),
       "*信息技术服务*软件开发服务费"},
      {"same name twice", with({at("A", 10, 480), at("1", 300, 480), at("A", 10, 470), at("-1", 300, 470)}), "A"},
      {"two names", with({at("A", 10, 480), at("1", 300, 480), at("B", 10, 470), at("2", 300, 470)}), "A | B"},
      {"pieces of one row within 3", with({at("A", 10, 480), at("B", 20, 477.5), at("1", 300, 478)}), "AB"},
      {"合 bounds the table", with({at("A", 10, 480), at("1", 300, 480), at("合作费", 10, 470), at("B", 10, 460),
                                    at("合", 10, 400), at("计", 30, 400)}),
       "A"},
      {"yuan sign bounds it too", with({at("A", 10, 480), at("1", 300, 480), at("¥1", 300, 470), at("B", 10, 460)}), "A"},
      {"…but not as an item's own price", with({at("A", 10, 480), at("¥1", 300, 480), at("B", 10, 470), at("¥2", 300, 470),
                                                  at("合计", 10, 450), at("¥3", 300, 450)}),
       "A | B"},
      {"cleaned", with({at("餐饮服务无", 10, 480), at("1", 300, 480), at("*", 10, 470), at("1", 300, 470)}), "餐饮服务"},
      {"no header", {at("A", 10, 480)}, ""},
      {"older header", {at("货物或应税劳务、服务名称", 20, 500), at("规格型号", 180, 500), at("*餐饮服务*餐费", 15, 480),
                        at("510.68", 360, 480)},
       "*餐饮服务*餐费"},
  };
  // In the check after the loop, the column ends at 40 + 45 = 85, so 甲 at 84 is inside and 乙 at 86
  // is outside.
  for (const auto& c : cases) EXPECT_EQ(extractProjectName(c.items), c.want) << c.name;
  // Without a piece to the header's right the column is 45 points wide.
  EXPECT_EQ(extractProjectName({at("项目名称", 40, 500), at("甲", 84, 480), at("乙", 86, 480)}), "甲");
}

// Bundles the four amount fields of InvoiceData so each case compares them together.
struct Amounts {
  std::optional<double> total, amount, tax;
  std::string words;
};

Amounts amountsOf(const Items& items) {
  InvoiceData d;
  const Items normalised = normaliseTextItems(items);  // as the field rules read them
  // Passes the normalised pieces twice: once grouped into lines and once as a flat list.
  extractAmounts(groupLines(normalised, kBaselineTolerance), normalised, d);
  return {d.TotalAmount, d.Amount, d.TaxAmount, d.TotalAmountWords};
}

TEST(ExtractAmountsTest, Lines) {
  // none marks a field the case expects to stay empty.
  const std::optional<double> none;
  const struct {
    const char* name;
    Items items;
    std::optional<double> total, amount, tax;
    const char* words;
  } cases[] = {
      {"words and total", row({"价税合计（大写）", "⊗壹佰零陆元整", "（小写）¥106.00"}), 106.0, none, none, "⊗壹佰零陆元整"},
      {"total in the next piece", row({"（小写）", "¥ 106.00"}), 106.0, none, none, ""},
      {"plain amount", row({"(小写)", "1,060.00"}), 1060.0, none, none, ""},
      {"yuan run stops at a comma", row({"（小写）¥1,060.00"}), 1.0, none, none, ""},
      {"unparsable run ends the line", row({"（小写）¥12.3.4", "1,060.00"}), none, none, none, ""},
      {"full-width sign", row({"价税合计(大写)", "壹仟圆整", "（小写）￥1000"}), 1000.0, none, none, "壹仟圆整"},
      // Words count only as capital numerals that agree with a figure; they never outrank it.
      {"words no figure agrees with", row({"价税合计（大写）", "壹佰圆整", "（小写）¥106.00"}), 106.0, none, none, ""},
      {"a broken text layer's words", row({"价税合计（大写）", "\u3EC1\u3441\u3DC4", "（小写）¥106.00"}), 106.0, none, none, ""},
      {"a mark alone is no words", row({"价税合计（大写）", "⊗", "壹佰零陆元整", "（小写）¥106.00"}), 106.0, none, none,
       "壹佰零陆元整"},
      {"without a 小写 figure the words pick the total",
       {at("¥200.00", 10, 640), at("价税合计（大写）", 20, 600), at("壹佰零陆元整", 150, 600), at("（小写）", 300, 600),
        at("¥106.00", 10, 560)},
       106.0, none, none, "壹佰零陆元整"},
      // Two of amount, tax and total give the third.
      {"amount and tax row", row({"¥100.00", "x", "¥6.00", "¥7.00"}), 106.0, 100.0, 6.0, ""},
      {"the summed row", row({"合计", "¥100.00", "¥6.00"}), 106.0, 100.0, 6.0, ""},
      {"letter-spaced 合 计 with plain figures", row({"合", "计", "1,000.00", "60.00"}), 1060.0, 1000.0, 60.0, ""},
      {"tax-free: *** for the tax",
       {at("合计", 20, 600), at("¥500.00", 300, 600), at("***", 500, 600), at("（小写）¥500.00", 300, 580)}, 500.0, 500.0,
       0.0, ""},
      {"an amount in a cell of its own, off the label's line",
       {at("合计", 20, 600), at("¥", 280, 595), at("100.00", 300, 595), at("¥6.00", 500, 595), at("（小写）", 300, 570),
        at("¥", 400, 565), at("106.00", 450, 565)},
       106.0, 100.0, 6.0, ""},
      // A pair that contradicts the total gives way to one that agrees with it.
      {"unit price and amount of an item row",
       {at("¥50.00", 200, 640), at("¥100.00", 300, 640), at("¥100.00", 300, 600), at("¥6.00", 500, 600),
        at("（小写）¥106.00", 300, 570)},
       106.0, 100.0, 6.0, ""},
      {"nothing agrees: the first pair stays",
       {at("¥50.00", 200, 640), at("¥100.00", 300, 640), at("（小写）¥106.00", 300, 570)}, 106.0, 50.0, 100.0, ""},
      {"largest yuan amount", {at("¥5.00", 10, 600), at("¥50", 10, 500), at("x¥7", 10, 400)}, 50.0, none, none, ""},
      {"nothing", row({"100.00"}), none, none, none, ""},
  };
  for (const auto& c : cases) {
    const auto got = amountsOf(c.items);
    EXPECT_EQ(got.total, c.total) << c.name;
    EXPECT_EQ(got.amount, c.amount) << c.name;
    EXPECT_EQ(got.tax, c.tax) << c.name;
    EXPECT_EQ(got.words, c.words) << c.name;
  }
}

// An optional holding 0.0 counts as set, so TotalAmount stays 0 and TaxAmount stays 1 though the
// page implies 6. Only Amount, still empty, is filled, and the preset words are kept.
TEST(ExtractAmountsTest, FillsOnlyWhatIsMissing) {
  const Items items = {at("¥100.00", 10, 600), at("¥6.00", 100, 600), at("价税合计", 10, 500), at("壹佰零陆元整", 100, 500),
                       at("（小写）¥106.00", 300, 500)};
  InvoiceData d;
  d.TotalAmount = 0.0;
  d.TaxAmount = 1.0;
  d.TotalAmountWords = "kept";
  extractAmounts(groupLines(items, kBaselineTolerance), items, d);
  EXPECT_EQ(d.TotalAmount, 0.0);
  EXPECT_EQ(d.Amount, 100.0);
  EXPECT_EQ(d.TaxAmount, 1.0);
  EXPECT_EQ(d.TotalAmountWords, "kept");
}

// A fully digital invoice in one column and the two-column layout, as pieces.
Items invoicePage(bool stacked) {
  // When stacked, the seller box sits at x 100, y 560, under the buyer box; otherwise it stands
  // beside it at x 400, y 600. Its label sits 70 to the left of the name, and its ID 100 to the
  // right and 15 lower.
  const double sellerX = stacked ? 100 : 400;
  const double sellerY = stacked ? 560 : 600;
  return {
      at("电子发票（普通发票）", 200, 680),
      at("发票号码：", 420, 660), at("24442000000012345678", 470, 660),
      at("开票日期：", 420, 645), at("2024年03月15日", 470, 645),
      at("名称：", 30, 600), at("广州穗达贸易有限公司", 100, 600),
      at("统一社会信用代码/纳税人识别号：", 30, 585), at("91440100GC823F5B67", 200, 585),
      at("名称：", sellerX - 70, sellerY), at("深圳市云帆信息技术有限公司", sellerX, sellerY),
      at("统一社会信用代码/纳税人识别号：", sellerX - 70, sellerY - 15), at("91440300714607HA7B", sellerX + 100, sellerY - 15),
      at("项目名称", 30, 520), at("规格型号", 120, 520), at("金额", 400, 520),
      at("*现代服务*技术服务费", 10, 505), at("100.00", 400, 505),
      at("合", 30, 450), at("计", 60, 450), at("¥100.00", 400, 450), at("¥6.00", 500, 450),
      at("价税合计（大写）", 30, 430), at("⊗壹佰零陆圆整", 150, 430), at("（小写）¥106.00", 420, 430),
      at("开票人：", 30, 400), at("王丽", 70, 400),
  };
}

// Both layouts must give the same record. InvoiceCode stays "" because the page shows no code.
TEST(ParsePDFTextItemsTest, FillsTheRecord) {
  for (bool stacked : {false, true}) {
    InvoiceData d;
    ASSERT_TRUE(parsePDFTextItems({invoicePage(stacked), 595}, d));
    EXPECT_EQ(d.InvoiceType, "增值税电子普通发票");
    EXPECT_EQ(d.InvoiceNumber, "24442000000012345678");
    EXPECT_EQ(d.InvoiceDate, "2024-03-15");
    EXPECT_EQ(d.InvoiceCode, "");
    EXPECT_EQ(d.BuyerName, "广州穗达贸易有限公司") << stacked;
    EXPECT_EQ(d.SellerName, "深圳市云帆信息技术有限公司") << stacked;
    EXPECT_EQ(d.BuyerTaxID, "91440100GC823F5B67") << stacked;
    EXPECT_EQ(d.SellerTaxID, "91440300714607HA7B") << stacked;
    EXPECT_EQ(d.Issuer, "王丽");
    EXPECT_EQ(d.ProjectName, "*现代服务*技术服务费");
    EXPECT_EQ(d.TotalAmount, 106.0);
    EXPECT_EQ(d.Amount, 100.0);
    EXPECT_EQ(d.TaxAmount, 6.0);
    EXPECT_EQ(d.TotalAmountWords, "⊗壹佰零陆圆整");
  }
}

// A buyer box without an ID and the invoice number on the buyer's side: the number is no ID,
// whether the page or the QR code gave it.
TEST(ParsePDFTextItemsTest, TheInvoiceNumberIsNeverATaxID) {
  // The 20-digit number sits at x 30, on the buyer's side, and the buyer box has no ID.
  const Items page = {
      at("电子发票（普通发票）", 200, 680), at("发票号码:24442000000012345678", 30, 660),
      at("名称：", 30, 600), at("广州穗达贸易有限公司", 100, 600),
  };
  // Runs once with no QR number and once with the same number given by the QR.
  for (const char* qrNumber : {"", "24442000000012345678"}) {
    InvoiceData d;
    d.QrInvoiceNumber = qrNumber;
    ASSERT_TRUE(parsePDFTextItems({page, 595}, d));
    EXPECT_EQ(d.BuyerTaxID, "") << qrNumber;
    EXPECT_EQ(d.SellerTaxID, "") << qrNumber;
  }
}

// An older e-invoice: letter-spaced labels, the buyer box above the items and the seller box
// below them, both on the left; cipher text beside the buyer box; a private buyer without ID.
Items olderInvoicePage() {
  // The cipher piece at y 285 holds a run of an ID's shape (see the taxIdRun cases) on the buyer's
  // ID line. The seller's ID line at 75 holds the real one.
  return {
      at("浙江增值税电子普通发票", 200, 360),
      at("名", 37, 300), at("称：", 82, 300), at("张伟", 100, 300), at("密", 341, 300),
      at("+3562*/049511234567890123456+", 358, 302),
      at("纳税人识别号：", 38, 284), at("-5-045-0/*91330106ABCDEFGH1J*-18", 358, 285),
      at("开户行及账号：", 38, 255),
      at("货物或应税劳务、服务名称", 23, 240), at("规格型号", 180, 240), at("单价", 341, 240), at("金额", 409, 240),
      at("*餐饮服务*餐费", 16, 226), at("510.68", 430, 226),
      at("合", 63, 128), at("计", 97, 128), at("¥510.68", 424, 128), at("￥15.32", 547, 128),
      at("价税合计（大写）", 48, 108), at("伍佰贰拾陆圆整", 179, 108), at("（小写）¥526.00", 442, 108),
      at("名", 37, 88), at("称：杭州鲜丰生活超市有限公司", 82, 88), at("备", 341, 85),
      at("纳税人识别号：", 38, 75), at("913301068DDGEH4E7H", 98, 75),
      at("开户行及账号：", 38, 48), at("中国农业银行杭州文三支行", 98, 48), at("19030101040012345", 208, 48),
  };
}

// Boxes are found by their name and ID labels, not by page halves. Both stand on the left, yet the
// lower box is read as the seller; 名 and 称： join into the buyer's label, giving 张伟.
TEST(ParsePDFTextItemsTest, PartyBoxesFoundByTheirLabelsWhereverTheyStand) {
  InvoiceData d;
  ASSERT_TRUE(parsePDFTextItems({olderInvoicePage(), 595}, d));
  EXPECT_EQ(d.BuyerName, "张伟");
  EXPECT_EQ(d.BuyerTaxID, "");  // left blank: not the seller's, nor the cipher text's
  EXPECT_EQ(d.SellerName, "杭州鲜丰生活超市有限公司");
  EXPECT_EQ(d.SellerTaxID, "913301068DDGEH4E7H");
  EXPECT_EQ(d.ProjectName, "*餐饮服务*餐费");
  EXPECT_EQ(d.TotalAmount, 526.0);
  EXPECT_EQ(d.Amount, 510.68);

  // With a single name label the halves of the page decide, as before.
  Items one = olderInvoicePage();
  // Removing the seller's joined name piece leaves one name label on the page.
  std::erase_if(one, [](const textItem& it) { return it.str.starts_with("称：杭州"); });
  InvoiceData o;
  ASSERT_TRUE(parsePDFTextItems({one, 595}, o));
  EXPECT_EQ(o.BuyerName, "张伟");
  EXPECT_EQ(o.SellerName, "");  // the right half holds no name, and 单价 is none
}

// A non-empty QrInvoiceNumber leaves InvoiceNumber and InvoiceDate empty. The preset type, buyer
// name and issuer are kept, and only empty fields such as SellerName are filled.
TEST(ParsePDFTextItemsTest, KeepsEarlierValues) {
  InvoiceData d;
  d.QrInvoiceNumber = "1";  // a QR number leaves number, date and code to the QR
  d.InvoiceType = "全电发票";
  d.BuyerName = "kept";
  d.Issuer = "kept";
  ASSERT_TRUE(parsePDFTextItems({invoicePage(false), 595}, d));
  EXPECT_EQ(d.InvoiceNumber, "");
  EXPECT_EQ(d.InvoiceDate, "");
  EXPECT_EQ(d.InvoiceType, "全电发票");
  EXPECT_EQ(d.BuyerName, "kept");
  EXPECT_EQ(d.Issuer, "kept");
  EXPECT_EQ(d.SellerName, "深圳市云帆信息技术有限公司");

  // The one-column layout overrides names and IDs whatever they were.
  InvoiceData s;
  s.BuyerName = "old";
  s.SellerTaxID = "old";
  ASSERT_TRUE(parsePDFTextItems({invoicePage(true), 595}, s));
  EXPECT_EQ(s.BuyerName, "广州穗达贸易有限公司");
  EXPECT_EQ(s.SellerTaxID, "91440300714607HA7B");
}

// The value beside 开票日期 is words, so the one full date elsewhere on the page is used.
TEST(ParsePDFTextItemsTest, DateFallsBackToTheUniqueDate) {
  InvoiceData d;
  const textItem title = at("电子发票（普通发票）", 200, 700);
  ASSERT_TRUE(parsePDFTextItems({{title, at("开票日期：", 10, 600), at("见备注", 60, 600), at("备注：2024年3月5日", 10, 500)}, 595}, d));
  EXPECT_EQ(d.InvoiceDate, "2024-03-05");
  InvoiceData two;
  // Two different 20-digit numbers leave the number empty, while the title still lets the page
  // parse.
  ASSERT_TRUE(parsePDFTextItems({{title, at("24442000000012345678", 10, 600), at("24442000000012345679", 10, 500)}, 595}, two));
  EXPECT_EQ(two.InvoiceNumber, "");
}

// A project name is dropped if it holds U+FFFD, an invalid UTF-8 byte, a control byte such as
// 0x01, or private-use code points. A tab is allowed.
TEST(ParsePDFTextItemsTest, ProjectNameMustBeCleanText) {
  const struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"a\tb", "a\tb"},
      {"a\uFFFDb", ""},
      {"a\xff" "b", ""},
      {"a\x01" "b", ""},
      {"\uE012\uE013\uE014", ""},  // a broken text layer's characters
  };
  for (const auto& c : cases) {
    InvoiceData d;
    ASSERT_TRUE(parsePDFTextItems(
        {{at("电子发票（普通发票）", 200, 700), at("项目名称", 40, 500), at(c.name, 10, 480), at("1", 300, 480)}, 595}, d));
    EXPECT_EQ(d.ProjectName, c.want) << c.name;
  }
}

// Both pages carry names and figures, yet parsing fails with 未识别到发票信息 and the record stays equal
// to a default InvoiceData.
TEST(ParsePDFTextItemsTest, OnlyAPageThatShowsAnInvoiceIsRead) {
  // Names, figures and number labels, but no invoice title and no invoice number of a valid shape.
  const Items statement = {
      at("高速公路通行交易明细单", 200, 700),
      at("发票代码", 10, 640), at("发票号码", 60, 640), at("发票金额", 110, 640), at("通行省市", 160, 640),
      at("033002400111", 10, 620), at("51728306", 60, 620), at("¥40.00", 110, 620),
      at("客户名称：", 10, 660), at("杭州钱塘物流有限公司", 60, 660), at("运营单位：", 320, 660),
      at("浙江杭联高速公路运营有限公司", 380, 660), at("（小写）¥40.00", 10, 580),
  };
  const Items brief = {at("版式文档阅读器产品简介", 200, 700), at("支持电子发票、电子公文的阅读与打印。", 20, 680),
                       at("名称：示例软件有限公司", 20, 650), at("价格：¥1200.00", 20, 630)};
  for (const Items& items : {statement, brief}) {
    InvoiceData d;
    const auto r = parsePDFTextItems({items, 595}, d);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "未识别到发票信息");
    EXPECT_EQ(d, InvoiceData{});
  }

  // Any one sign makes the page an invoice: a title, 20 digits beside 发票号码, 8 digits beside it
  // together with a 12-digit 发票代码, or a QR payload already stored. given presets the record before
  // parsing.
  const struct {
    const char* name;
    Items items;
    std::function<void(InvoiceData&)> given;
  } invoices[] = {
      {"an invoice title", {at("电子发票（普通发票）", 200, 700), at("名称：示例软件有限公司", 20, 650)}, {}},
      {"20 digits beside the number label", {at("发票号码：", 20, 700), at("24442000000012345678", 80, 700),
                                              at("名称：示例软件有限公司", 20, 650)}, {}},
      {"8 digits beside the label with a 12-digit code",
       {at("发票代码：044001900111", 20, 710), at("发票号码：12345678", 20, 700), at("名称：示例软件有限公司", 20, 650)}, {}},
      {"a QR payload read before", {at("名称：示例软件有限公司", 20, 650)},
       [](InvoiceData& d) { d.QrRawText = "01,32,,24442000000012345678,106.00,20240315,,C1A3"; }},
  };
  for (const auto& c : invoices) {
    InvoiceData d;
    if (c.given) c.given(d);
    ASSERT_TRUE(parsePDFTextItems({c.items, 595}, d)) << c.name;
    EXPECT_EQ(d.BuyerName, "示例软件有限公司") << c.name;
  }
  // The number is digits only: a label followed by words gives none.
  InvoiceData d;
  // 见附表 beside the label is not digits, so InvoiceNumber stays "".
  ASSERT_TRUE(parsePDFTextItems({{at("电子发票（普通发票）", 200, 700), at("发票号码：", 20, 650), at("见附表", 80, 650)}, 595}, d));
  EXPECT_EQ(d.InvoiceNumber, "");
}

// A split ID is rejoined from the label's trailing character and the next piece. For example, 9
// plus 1440300714607HA7B gives the 18-character seller ID.
TEST(ParsePDFTextItemsTest, TaxIdsOverTheirLabelsOrBesideBrokenOnes) {
  const struct {
    const char* name;
    Items items;
    const char* buyer;
    const char* seller;
  } cases[] = {
      // the ID's first character sorted into the label, the rest a piece of its own
      {"over the colon",
       {at("电子发票（普通发票）", 200, 700), at("纳税人识别号：91440100GC823F5B67", 30, 600),
        at("纳税人识别号9：", 330, 600), at("1440300714607HA7B", 400, 600)},
       "91440100GC823F5B67", "91440300714607HA7B"},
      {"inside the label's piece", {at("电子发票（普通发票）", 200, 700), at("纳税人识别号：9144010", 30, 600),
                                    at("0GC823F5B67", 100, 600), at("纳税人识别号9：1440300714607HA7B", 330, 600)},
       "91440100GC823F5B67", "91440300714607HA7B"},
      // labels the text layer lost: IDs with a right check character beside the broken pieces;
      // an account of 17 digits beside one is none
      {"beside broken labels",
       {at("\u3EC1\u3441\u3DC4", 30, 600), at("91440100GC823F5B67", 100, 600), at("\u3EC1\u3441", 30, 560),
        at("19030101040012345", 100, 560), at("\u3EC1\u3441\u3DC4", 30, 500), at("91440300714607HA7B", 100, 500)},
       "91440100GC823F5B67", "91440300714607HA7B"},
  };
  for (const auto& c : cases) {
    InvoiceData d;
    d.QrRawText = "01,10,044001900111,12345678,100.00,20240105,,";  // the code says it is an invoice
    ASSERT_TRUE(parsePDFTextItems({c.items, 595}, d)) << c.name;
    EXPECT_EQ(d.BuyerTaxID, c.buyer) << c.name;
    EXPECT_EQ(d.SellerTaxID, c.seller) << c.name;
  }
}

// A page with no pieces fails with PDF 无可提取文本, and the record stays equal to a default
// InvoiceData.
TEST(ParsePDFTextItemsTest, NoTextIsAnError) {
  InvoiceData d;
  const auto r = parsePDFTextItems({{}, 595}, d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "PDF 无可提取文本");
  EXPECT_EQ(d, InvoiceData{});
}

}  // namespace
}  // namespace ivbk::parser
