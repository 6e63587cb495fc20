#include "platform/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace ivbk::platform {
namespace {

// Runs in a zone eight hours east of UTC, given as a rule so no zone files are needed; the
// machines the tests run on keep UTC, where local and universal time could not be told apart.
class LocalTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) old_ = tz;
    setenv("TZ", "CST-8", 1);
    tzset();
  }
  void TearDown() override {
    if (old_) setenv("TZ", old_->c_str(), 1); else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST_F(LocalTimeTest, WritesTheClockAsTheLocalZoneShowsIt) {
  const int64_t t = 1709600821;  // 2024-03-05 01:07:01 UTC
  EXPECT_EQ(formatLocalMinute(t), "2024-03-05 09:07");
  EXPECT_EQ(formatLocalSecond(t), "2024-03-05 09:07:01");
  EXPECT_EQ(formatLocalTime(t, "%Y%m%d_%H%M%S"), "20240305_090701");
  EXPECT_EQ(formatLocalSecond(1709596800 - 1), "2024-03-05 07:59:59") << "the local date, not the UTC one";
}

}  // namespace
}  // namespace ivbk::platform
