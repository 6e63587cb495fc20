/*
 * Checks parseFilter and parseQueryOption on JSON text. Keys match in any letter case, null leaves
 * a field empty and unknown keys are skipped. A value of the wrong type fails with a message
 * naming the field.
 */
#include "store/records_json.h"

#include <gtest/gtest.h>

namespace ivbk::store {
namespace {

TEST(QueryRequestTest, KeysMatchInAnyLetterCase) {
  auto f = parseFilter(R"({"ROOTDIR":"/lib","subDir":"__root","SearchField":"sellerName","search":"公司",
                           "dateFrom":null,"unknown":5,"dateto":"2024-12-31"})");
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_EQ(f->RootDir, "/lib");
  EXPECT_EQ(f->SubDir, "__root");
  EXPECT_EQ(f->SearchField, "sellerName");
  EXPECT_EQ(f->Search, "公司");
  EXPECT_EQ(f->DateFrom, "");
  EXPECT_EQ(f->DateTo, "2024-12-31");

  auto o = parseQueryOption(R"({"sortBy":"total_amount","SORTASC":true,"offset":100,"Limit":20,
                                "filter":{"rootDir":"/elsewhere"}})");
  ASSERT_TRUE(o) << o.error().message;
  EXPECT_EQ(o->SortBy, "total_amount");
  EXPECT_TRUE(o->SortAsc);
  EXPECT_EQ(o->Offset, 100);
  EXPECT_EQ(o->Limit, 20);
  // The nested filter object is not read into Filter, so its root stays empty.
  EXPECT_EQ(o->Filter.RootDir, "");
  // The text null parses as success.
  EXPECT_TRUE(parseFilter("null"));
}

TEST(QueryRequestTest, MalformedTextsFail) {
  const struct {
    const char* text;
    bool filter;
    const char* error;  // empty: only that it fails
  } cases[] = {
      {R"({"rootDir":5})", true, "字段 rootDir 应为文本"},
      {R"({"limit":"20"})", false, "字段 limit 应为整数"},
      {R"({"limit":2.5})", false, "字段 limit 应为整数"},
      {R"({"sortAsc":"yes"})", false, "字段 sortAsc 应为布尔值"},
      {R"(["rootDir"])", true, "应为 JSON 对象"},
      {R"({"rootDir":)", true, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    // Each parser runs twice, once to test for failure and once to take its message.
    const auto error = c.filter ? (parseFilter(c.text) ? std::string() : parseFilter(c.text).error().message)
                                : (parseQueryOption(c.text) ? std::string() : parseQueryOption(c.text).error().message);
    EXPECT_FALSE(error.empty()) << c.text;
    // An empty expected message, as for cut-off JSON or no text at all, checks only that parsing
    // fails.
    if (*c.error) {
      EXPECT_EQ(error, c.error);
    }
  }
}

}  // namespace
}  // namespace ivbk::store
