// The drawing of an OFD page and the fields of an invoice XML as the page receives them.
#include <gtest/gtest.h>

#include "app/bindings.h"
#include "support/temp_dir.h"

namespace ivbk::app {
namespace {

namespace fs = std::filesystem;

TEST(PreviewBindingsTest, WireShapes) {
  testing::FakeHome home;
  App app;
  shell::Dispatcher d;
  registerBindings(d, app);
  const fs::path fixtures = IVBK_FIXTURES_DIR;

  const auto svg = d.call("RenderOFDPreview", Json::array({(fixtures / "ofd/ofdrw_shudian_2024.ofd").string()}));
  ASSERT_TRUE(svg) << svg.error().message;
  ASSERT_TRUE(svg->is_string());
  EXPECT_TRUE(svg->get<std::string>().starts_with(R"(<?xml version="1.0" encoding="UTF-8"?>)"));
  EXPECT_EQ(d.call("RenderOFDPreview", Json::array({(fixtures / "xml/einvoice_24322000000489101796.xml").string()}))
                .error()
                .message,
            "读取 OFD 文件失败: 不是有效的 OFD 文件: 不是 ZIP 压缩包");

  const auto fields =
      d.call("ReadInvoiceXMLFields", Json::array({(fixtures / "xml/einvoice_24322000000489101796.xml").string()}));
  ASSERT_TRUE(fields) << fields.error().message;
  ASSERT_TRUE(fields->is_array());
  EXPECT_EQ(dumpJson((*fields)[0]), R"({"label":"发票号码","value":"24322000000489101796"})");
  const fs::path other = home.home() / "other.xml";
  testing::writeFile(other, "<settings/>");
  EXPECT_EQ(d.call("ReadInvoiceXMLFields", Json::array({other.string()})).error().message,
            "不是全电发票 XML 文件: 根元素不是 EInvoice");
}

}  // namespace
}  // namespace ivbk::app
