// The checks and the verification result as the page reaches them: through the bound
// methods, over real recognised files.
#include <gtest/gtest.h>

#include "app/bindings.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace ivbk::app {
namespace {

namespace fs = std::filesystem;

const fs::path kFixture = fs::path(IVBK_FIXTURES_DIR) / "pdf/digital_normal.pdf";

// Each test starts the app, binds the methods, and saves two recognised copies of one PDF into the
// library, so it begins with a duplicate pair; TearDown shuts the app down.
class ChecksBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.startup(shell);
    registerBindings(d, app);
    lib = *app.GetLibraryDir();
    fs::create_directories(lib);
    // Two copies of one invoice: each is the other's duplicate.
    for (const char* name : {"a.pdf", "b.pdf"}) fs::copy_file(kFixture, lib / name);
    // An ASSERT in SetUp ends the test at once if the first save fails.
    ASSERT_TRUE(d.call("ParseAndSaveInvoices", {Json::array({path("a.pdf"), path("b.pdf")}), lib.string()}));
  }
  void TearDown() override { app.shutdown(); }

  std::string path(const std::string& rel) const { return (lib / rel).string(); }
  // GetInvoiceChecks answers with an object keyed by each file's full source path.
  Json checks() { return *d.call("GetInvoiceChecks", {lib.string()}); }

  testing::FakeHome home;
  testing::RecordingShell shell;
  App app;
  shell::Dispatcher d;
  fs::path lib;
};

TEST_F(ChecksBindingTest, FindingsAndVerificationByPath) {
  // An unverified record has an empty time and message, and the duplicate finding names the other
  // copy by its file name.
  EXPECT_EQ(checks()[path("a.pdf")], (Json{{"verifyStatus", "unverified"},
                                           {"verifyTime", ""},
                                           {"verifyMessage", ""},
                                           {"findings", {{{"code", "duplicate"}, {"text", "重复发票（另见 b.pdf）"}}}}}));

  // Another company: both copies are made out to someone else now.
  const Json other = Json::array({Json{{"name", "别的公司"}, {"taxId", ""}}});
  // SetMyCompanies takes a list of name/taxId objects; once the buyer no longer matches, the
  // mismatch becomes b.pdf's first finding.
  auto saved = d.call("SetMyCompanies", Json::array({other}));
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(checks()[path("b.pdf")]["findings"][0]["text"], "购买方与本单位不符");

  // The cases refuse an unknown status, a failed status whose message is only spaces, and a file
  // that was never saved.
  const struct {
    Json args;
    const char* error;
  } refused[] = {
      {{path("a.pdf"), "done", ""}, "未知的查验状态: done"},
      {{path("a.pdf"), "failed", "  "}, "请填写查验异常的说明"},
      {{path("none.pdf"), "verified", ""}, "保存查验状态失败: 该发票尚未解析保存"},
  };
  for (const auto& r : refused) {
    auto got = d.call("SetVerifyStatus", r.args);
    ASSERT_FALSE(got) << r.error;
    EXPECT_EQ(got.error().message, r.error);
  }
  // The message is stored trimmed, and verifyTime is 19 characters, the length of a date with a
  // time to the second.
  auto failed = d.call("SetVerifyStatus", {path("a.pdf"), "failed", " 查无此票 "});
  ASSERT_TRUE(failed) << failed.error().message;
  EXPECT_EQ((*failed)["verifyStatus"], "failed");
  EXPECT_EQ((*failed)["verifyMessage"], "查无此票");
  EXPECT_EQ((*failed)["verifyTime"].get<std::string>().size(), 19u);
  EXPECT_EQ(checks()[path("a.pdf")]["verifyStatus"], "failed");

  // Recognised again, the same invoice keeps the result.
  ASSERT_TRUE(d.call("ParseAndSaveInvoices", {Json::array({path("a.pdf")}), lib.string()}));
  EXPECT_EQ(checks()[path("a.pdf")]["verifyMessage"], "查无此票");
  EXPECT_EQ(*d.call("GetVerifySiteURL", Json::array()), "https://inv-veri.chinatax.gov.cn/");
}

}  // namespace
}  // namespace ivbk::app
