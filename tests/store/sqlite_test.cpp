/*
 * Checks Statement::eachRow and firstRow on an in-memory connection: how row callbacks run, how a
 * callback failure stops the loop, and how a failing step is reported, with or without a context
 * prefix.
 */
#include "store/sqlite.h"

#include <gtest/gtest.h>

#include <vector>

namespace ivbk::sql {
namespace {

std::unique_ptr<Connection> memory() {
  auto c = Connection::open(":memory:");
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

// Three rows 1..3; abs() of the smallest integer fails at the step that reaches it.
constexpr const char* kRows = "SELECT value FROM (SELECT 1 AS value UNION ALL SELECT 2 UNION ALL SELECT 3) ORDER BY value";
// Binding 1 makes the operand -9223372036854775808, the smallest 64-bit integer, whose absolute
// value does not fit.
constexpr const char* kFailingStep = "SELECT abs(-9223372036854775807 - ?)";

TEST(StatementRowsTest, EachRowVisitsAllRowsStopsAtTheFirstFailureAndWrapsStepFailures) {
  auto db = memory();
  auto st = db->query(kRows, {});
  ASSERT_TRUE(st);
  std::vector<int64_t> seen;
  ASSERT_TRUE(st->eachRow([&] { seen.push_back(st->int64(0)); }));
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3}));

  st = db->query(kRows, {});
  seen.clear();
  // A callback returning Result can end the loop; row 3 is never visited after row 2 fails.
  auto stopped = st->eachRow([&]() -> Result<> {
    seen.push_back(st->int64(0));
    if (st->int64(0) == 2) return fail("二不行");
    return {};
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "二不行");
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2}));

  st = db->query(kFailingStep, {int64_t{1}});
  auto bare = st->eachRow([] {});
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().message, "integer overflow");
  st = db->query(kFailingStep, {int64_t{1}});
  // The context is joined to the step error with a colon and a space.
  auto wrapped = st->eachRow([] {}, "查询失败");
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().message, "查询失败: integer overflow");
}

TEST(StatementRowsTest, FirstRowReadsOneRowOrNone) {
  auto db = memory();
  auto st = db->query("SELECT ? + 1", {int64_t{41}});
  auto one = st->firstRow([&] { return st->int64(0); });
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, std::optional<int64_t>(42));

  st = db->query("SELECT 1 WHERE ? = 'x'", {std::string_view("y")});
  // No row gives a successful empty optional rather than a failure.
  auto none = st->firstRow([&] { return st->int64(0); });
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  st = db->query(kFailingStep, {int64_t{1}});
  EXPECT_FALSE(st->firstRow([&] { return st->int64(0); }));
}

}  // namespace
}  // namespace ivbk::sql
