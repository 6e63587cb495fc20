// XML files at import: the XML of a fully digital invoice comes in, any other XML does not.
#include <gtest/gtest.h>

#include "app/library.h"
#include "support/temp_dir.h"

namespace ivbk::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

TEST(ImportXmlTest, OnlyFullyDigitalInvoiceXmlIsImported) {
  TempDir tmp;
  const fs::path invoice = fs::path(IVBK_FIXTURES_DIR) / "xml" / "einvoice_24322000000489101796.xml";
  writeFile(tmp / "src/config.xml", "<configuration><a>1</a></configuration>");
  writeFile(tmp / "src/broken.xml", "<EInvoice>");
  writeFile(tmp / "folder/2024/notes.xml", "<notes/>");
  fs::copy_file(invoice, tmp / "folder/2024/fp.xml");
  const fs::path lib = tmp / "lib";
  const auto r = importInto(lib, {invoice.string(), (tmp / "src/config.xml").string(), (tmp / "src/broken.xml").string(),
                                  (tmp / "folder").string()});
  ASSERT_TRUE(r.Imported);
  std::vector<std::string> imported;
  for (const auto& f : *r.Imported) imported.push_back(f.SubDir + "|" + f.Name + "|" + f.Extension);
  EXPECT_EQ(imported, (std::vector<std::string>{"|einvoice_24322000000489101796.xml|.xml", "folder/2024|fp.xml|.xml"}));
  ASSERT_EQ(r.Errors.size(), 3u);
  EXPECT_EQ(r.Errors[0], "未导入 config.xml: 不是全电发票 XML 文件: 根元素不是 EInvoice");
  EXPECT_TRUE(r.Errors[1].starts_with("未导入 broken.xml: 不是全电发票 XML 文件: XML 格式错误: ")) << r.Errors[1];
  EXPECT_EQ(r.Errors[2], "未导入 notes.xml: 不是全电发票 XML 文件: 根元素不是 EInvoice");
  EXPECT_FALSE(fs::exists(lib / "config.xml"));
  EXPECT_FALSE(fs::exists(lib / "folder/2024/notes.xml"));
}

// A large XML is judged by its root element alone, read from the start of the file, so a
// file of millions of elements is never built up in the importing process.
TEST(ImportXmlTest, LargeFilesAreJudgedByTheirRootElement) {
  TempDir tmp;
  const std::string body(2 << 20, ' ');
  const struct {
    const char* name;
    std::string text;
    const char* error;  // empty: imported
  } cases[] = {
      {"invoice.xml", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- <data> -->\n<fp:EInvoice xmlns:fp=\"x\">" + body + "</fp:EInvoice>", ""},
      {"data.xml", "<?xml version=\"1.0\"?><data>" + body + "<EInvoice/></data>", "不是全电发票 XML 文件: 根元素不是 EInvoice"},
      {"dtd.xml", "<!DOCTYPE EInvoice [<!ENTITY a \"b\">]><EInvoice>" + body + "</EInvoice>",
       "不是全电发票 XML 文件: 根元素不是 EInvoice"},
      {"huge.xml", "<EInvoice>" + std::string(17 << 20, ' ') + "</EInvoice>", "读取文件失败: 文件过大"},
  };
  for (const auto& c : cases) {
    writeFile(tmp / "src" / c.name, c.text);
    const auto r = importInto(tmp / "lib", {(tmp / "src" / c.name).string()});
    if (*c.error == '\0') {
      EXPECT_TRUE(r.Errors.empty()) << c.name << ": " << r.Errors[0];
      EXPECT_TRUE(fs::exists(tmp / "lib" / c.name)) << c.name;
    } else {
      ASSERT_EQ(r.Errors.size(), 1u) << c.name;
      EXPECT_EQ(r.Errors[0], std::string("未导入 ") + c.name + ": " + c.error);
    }
  }
}

}  // namespace
}  // namespace ivbk::app
