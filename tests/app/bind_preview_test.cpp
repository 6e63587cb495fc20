// The drawing of an OFD page and the fields of an invoice XML as the page receives them.
#include <algorithm>

#include <gtest/gtest.h>

#include "app/bindings.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"
#include "support/zip_reader.h"
#include "support/zip_writer.h"

namespace ivbk::app {
namespace {

namespace fs = std::filesystem;

// RenderOFDPreview answers with SVG text as a JSON string. It refuses a file named .ofd whose
// bytes are not a ZIP, and it names any path outside the library in its refusal.
// ReadInvoiceXMLFields reads fixtures outside the library, so it is not held to the library.
TEST(PreviewBindingsTest, WireShapes) {
  testing::FakeHome home;
  App app;
  shell::Dispatcher d;
  registerBindings(d, app);
  const fs::path fixtures = IVBK_FIXTURES_DIR;

  // Only the library's files are drawn.
  const fs::path lib = *app.GetLibraryDir();
  fs::create_directories(lib);
  fs::copy_file(fixtures / "ofd/ofdrw_shudian_2024.ofd", lib / "a.ofd");
  // An XML fixture copied under an .ofd name gives a file that must be rejected by its content,
  // not by its extension.
  fs::copy_file(fixtures / "xml/einvoice_24322000000489101796.xml", lib / "b.ofd");
  const auto svg = d.call("RenderOFDPreview", Json::array({(lib / "a.ofd").string()}));
  ASSERT_TRUE(svg) << svg.error().message;
  ASSERT_TRUE(svg->is_string());
  EXPECT_TRUE(svg->get<std::string>().starts_with(R"(<?xml version="1.0" encoding="UTF-8"?>)"));
  EXPECT_EQ(d.call("RenderOFDPreview", Json::array({(lib / "b.ofd").string()})).error().message,
            "读取 OFD 文件失败: 不是有效的 OFD 文件: 不是 ZIP 压缩包");
  const std::string outside = (fixtures / "ofd/ofdrw_shudian_2024.ofd").string();
  EXPECT_EQ(d.call("RenderOFDPreview", Json::array({outside})).error().message, "路径不在发票库中: " + outside);

  const auto fields =
      d.call("ReadInvoiceXMLFields", Json::array({(fixtures / "xml/einvoice_24322000000489101796.xml").string()}));
  ASSERT_TRUE(fields) << fields.error().message;
  ASSERT_TRUE(fields->is_array());
  // Fields come as label/value pairs, and the first is the invoice number.
  EXPECT_EQ(dumpJson((*fields)[0]), R"({"label":"发票号码","value":"24322000000489101796"})");
  const fs::path other = home.home() / "other.xml";
  testing::writeFile(other, "<settings/>");
  // Well-formed XML with a different root element is refused by the name of that root.
  EXPECT_EQ(d.call("ReadInvoiceXMLFields", Json::array({other.string()})).error().message,
            "不是全电发票 XML 文件: 根元素不是 EInvoice");
}

// "另存为 PDF": the OFD of the library as "<name>.pdf" in the output folder, a taken name
// left as it is and the next free one used, the file shown; only OFD files of the library.
TEST(PreviewBindingsTest, AnOfdIsSavedAsPdfUnderAFreeName) {
  testing::FakeHome home;
  App app;
  std::vector<fs::path> revealed;
  app.setRevealer([&](const fs::path& p) { revealed.push_back(p); });
  shell::Dispatcher d;
  registerBindings(d, app);
  const fs::path lib = *app.GetLibraryDir(), out = home.home() / "Downloads/票簿-下载";
  fs::create_directories(lib);
  fs::copy_file(fs::path(IVBK_FIXTURES_DIR) / "ofd/ofdrw_test_sample_2020.ofd", lib / "发票.ofd");
  // Because 发票.pdf already exists, the first save takes 发票(2).pdf and the second 发票(3).pdf, while
  // the older file's content must survive.
  testing::writeFile(out / "发票.pdf", "older");

  for (const char* name : {"发票(2).pdf", "发票(3).pdf"}) {
    const auto saved = d.call("SaveOFDAsPDF", Json::array({(lib / "发票.ofd").string()}));
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(saved->get<std::string>(), (out / name).string());
    EXPECT_TRUE(testing::readFile(out / name).starts_with("%PDF-"));
    // The revealer receives each saved path, so the last one it was given is the file just
    // written.
    EXPECT_EQ(revealed.back(), out / name);
  }
  EXPECT_EQ(testing::readFile(out / "发票.pdf"), "older");

  testing::writeFile(lib / "broken.ofd", "not a package");
  testing::writeFile(lib / "a.pdf", "%PDF-1.7");
  const fs::path outside = home.home() / "outside.ofd";
  fs::copy_file(lib / "发票.ofd", outside);
  // The three refusals are a package that is not a ZIP, a library file that is not OFD, and an
  // outside copy of a good OFD; each message carries the save-as-PDF failure prefix.
  const std::pair<fs::path, std::string> refused[] = {
      {lib / "broken.ofd", "另存为 PDF 失败: 读取 OFD 文件失败: 不是有效的 OFD 文件: 不是 ZIP 压缩包"},
      {lib / "a.pdf", "另存为 PDF 失败: 不是 OFD 文件"},
      {outside, "另存为 PDF 失败: 路径不在发票库中: " + outside.string()},
  };
  for (const auto& [path, error] : refused) {
    EXPECT_EQ(d.call("SaveOFDAsPDF", Json::array({path.string()})).error().message, error);
  }
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(out)) ++files;
  // The output folder must still hold only 发票.pdf and the two numbered copies.
  EXPECT_EQ(files, 3u) << "nothing left behind by the refused ones";
}

// What a drawing leaves out (here a seal whose signed value is not DER) is logged, whether
// the OFD is saved as PDF or printed with others.
TEST(PreviewBindingsTest, WhatADrawingLeavesOutIsLogged) {
  testing::FakeHome home;
  testing::RecordingShell shell;
  App app;
  app.startup(shell);
  app.setRevealer([](const fs::path&) {});
  app.setOpener([](const fs::path&) {});
  const fs::path lib = *app.GetLibraryDir(), sample = fs::path(IVBK_FIXTURES_DIR) / "ofd/ofdrw_test_sample_2020.ofd";
  // The signed OFD is rebuilt from the sample's own entries, with only SignedValue.dat replaced,
  // so every other part still draws and just the seal is skipped.
  std::vector<testing::ZipEntry> entries;
  for (const char* name : {"OFD.xml", "Doc_0/Document.xml", "Doc_0/DocumentRes.xml", "Doc_0/PublicRes.xml",
                           "Doc_0/Pages/Page_0/Content.xml", "Doc_0/Tpls/Tpl_0/Content.xml", "Doc_0/Res/qr.png",
                           "Doc_0/Signs/Signatures.xml", "Doc_0/Signs/Sign_0/Signature.xml"}) {
    entries.push_back({name, *testing::readZipEntry(sample.string(), name)});
  }
  entries.push_back({"Doc_0/Signs/Sign_0/SignedValue.dat", "not DER"});
  fs::create_directories(lib);
  testing::writeZip(lib / "signed.ofd", entries);
  const std::string path = (lib / "signed.ofd").string();

  ASSERT_TRUE(app.SaveOFDAsPDF(path));
  ASSERT_TRUE(app.ComposeInvoicePDF({path}, Json::object()));
  // The warning names the path and the seal, counting from 1; it must appear once per drawing,
  // which makes two lines across the two calls.
  const std::string line = "warning OFD 绘制时跳过: " + path + ": 签章 1: 签章数据不是有效的 DER 编码";
  const auto lines = shell.logLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 2) << ::testing::PrintToString(lines);
  app.shutdown();
}

}  // namespace
}  // namespace ivbk::app
