/*
 * Tests that a Dispatcher takes a method name and JSON argument text and returns a reply envelope
 * of either "result" or "error". Bound lambdas have their parameters decoded by position from a
 * JSON array, with ArgDecoder specialisations for custom types. Plain values, Result values,
 * Result errors, thrown exceptions, unknown names and badly shaped arguments each end up in that
 * envelope. The last test registers the app's own bindings against an App in a fake home and calls
 * them with Json directly.
 */
#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/bindings.h"
#include "support/recording_shell.h"
#include "support/temp_dir.h"

namespace ivbk::shell {
namespace {

// Every member has a default, so an argument object that omits a key decodes to an empty string,
// zero or an empty list.
struct Item {
  std::string OldPath;
  int64_t Size = 0;
  std::vector<std::string> Tags;
};

}  // namespace

// Declared outside the anonymous namespace because a specialisation must live in the namespace of
// the ArgDecoder template. The dispatcher adds the argument and item position in front of the
// field errors returned here.
template <>
struct ArgDecoder<Item> {
  static Result<Item> decode(const Json& j) {
    // An item that is not an object stops here, as the Items case with the string "x" shows.
    if (auto bad = expectObject(j)) return *bad;
    Item item;
    // Fields are decoded in order and the first bad one is returned. An absent key keeps the
    // default, so {"tags":["t"]} yields oldPath "" and size 0.
    if (auto r = objectField(j, "oldPath", item.OldPath); !r) return std::unexpected(r.error());
    if (auto r = objectField(j, "size", item.Size); !r) return std::unexpected(r.error());
    if (auto r = objectField(j, "tags", item.Tags); !r) return std::unexpected(r.error());
    return item;
  }
};

namespace {

// One method for each return shape the dispatcher must wrap: a plain value, Json, a Result error,
// an empty Result<> and a thrown exception.
Dispatcher sample() {
  Dispatcher d;
  d.bind("Join", [](const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    // The separator goes only between parts, so ["a","b"] with "-" gives "a-b".
    for (const auto& p : parts) out += (out.empty() ? "" : sep) + p;
    return out;
  });
  // extra is an int, so 4294967296 is out of range, 2.5 is refused and 3.0 is accepted as
  // integral.
  d.bind("Sum", [](std::vector<int64_t> ids, int extra) {
    int64_t s = extra;
    for (auto v : ids) s += v;
    return s;
  });
  d.bind("Items", [](std::vector<Item> items) {
    Json out = Json::array();
    for (const auto& i : items) out.push_back(Json{{"oldPath", i.OldPath}, {"size", i.Size}, {"tags", i.Tags}});
    return out;
  });
  // The message of fail reaches the reply unprefixed, unlike thrown and decoding errors, which get
  // the method name in front.
  d.bind("Fails", []() -> Result<std::string> { return fail("读取文件失败: 没有这个文件"); });
  d.bind("Nothing", []() -> Result<> { return {}; });
  d.bind("Throws", []() -> int { throw std::runtime_error("boom"); });
  return d;
}

TEST(DispatcherTest, ResultsAndErrors) {
  const Dispatcher d = sample();
  struct Case {
    const char* method;
    const char* args;
    const char* reply;  // the reply envelope the transports send
  };
  // 1+2+9007199254740993+3 = 9007199254740999. Both values lie beyond the range where a double
  // holds every integer exactly, so the test shows integers are kept exact. Null arguments decode
  // as an empty list and an empty string.
  const Case cases[] = {
      {"Join", R"([["a","b"],"-"])", R"({"result":"a-b"})"},
      {"Join", R"([null,null])", R"({"result":""})"},
      {"Sum", R"([[1,2,9007199254740993],3.0])", R"({"result":9007199254740999})"},
      {"Items", R"([[{"oldPath":"x.pdf","size":5},{"tags":["t"]},null]])",
       R"({"result":[{"oldPath":"x.pdf","size":5,"tags":[]},{"oldPath":"","size":0,"tags":["t"]},{"oldPath":"","size":0,"tags":[]}]})"},
      {"Nothing", "[]", R"({"result":null})"},
      {"Fails", "[]", R"({"error":"读取文件失败: 没有这个文件"})"},
      {"Throws", "[]", R"({"error":"调用 Throws 失败: boom"})"},
      {"Missing", "[]", R"({"error":"未知的方法: Missing"})"},
      {"Join", R"({"parts":[]})", R"({"error":"调用 Join 失败: 参数应为数组"})"},
      {"Join", "[[\"a\"", R"({"error":"调用 Join 失败: 参数不是有效的 JSON"})"},
      {"Join", R"([["a"]])", R"({"error":"调用 Join 失败: 参数个数不对，需要 2 个，收到 1 个"})"},
      {"Join", R"([["a"],"-",1])", R"({"error":"调用 Join 失败: 参数个数不对，需要 2 个，收到 3 个"})"},
      {"Join", R"(["a","-"])", R"({"error":"调用 Join 失败: 第 1 个参数应为列表"})"},
      {"Join", R"([["a",7],"-"])", R"({"error":"调用 Join 失败: 第 1 个参数的第 2 项应为文本"})"},
      {"Join", R"([[],{}])", R"({"error":"调用 Join 失败: 第 2 个参数应为文本"})"},
      {"Sum", R"([[],2.5])", R"({"error":"调用 Sum 失败: 第 2 个参数应为整数"})"},
      {"Sum", R"([[],4294967296])", R"({"error":"调用 Sum 失败: 第 2 个参数超出整数范围"})"},
      {"Sum", R"([["1"],0])", R"({"error":"调用 Sum 失败: 第 1 个参数的第 1 项应为整数"})"},
      {"Items", R"([[{"oldPath":1}]])", R"({"error":"调用 Items 失败: 第 1 个参数的第 1 项的字段 oldPath 应为文本"})"},
      {"Items", R"([[{"tags":[true]}]])",
       R"({"error":"调用 Items 失败: 第 1 个参数的第 1 项的字段 tags 的第 1 项应为文本"})"},
      {"Items", R"([["x"]])", R"({"error":"调用 Items 失败: 第 1 个参数的第 1 项应为对象"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dumpJson(replyJson(d.callText(c.method, c.args))), c.reply) << c.method << " " << c.args;
  }
}

// Empty argument text is treated like "[]" rather than as invalid JSON.
TEST(DispatcherTest, EmptyArgumentTextMeansNoArguments) {
  const Dispatcher d = sample();
  EXPECT_EQ(dumpJson(replyJson(d.callText("Nothing", ""))), R"({"result":null})");
}

TEST(BindingsTest, LibraryMethodsAreBoundWithTheirShapes) {
  testing::FakeHome home;
  app::App app;
  Dispatcher d;
  // Binds the app's methods without start-up, so methods that need the shell report an
  // uninitialised context.
  app::registerBindings(d, app);
  for (const char* m : {"GetLibraryDir", "GetAppVersion", "OpenImportFilesDialog", "ImportFiles", "ListLibraryFiles"}) {
    EXPECT_TRUE(d.has(m)) << m;
  }
  EXPECT_EQ(*d.call("GetAppVersion", Json::array()), "26.10.301526");
  // Before start-up there is no shell to open a dialog with.
  EXPECT_EQ(d.call("OpenImportFilesDialog", Json::array()).error().message, "应用上下文未初始化");
  // A library that does not exist yet lists as an empty array.
  EXPECT_EQ(*d.call("ListLibraryFiles", Json::array()), Json::array());

  const auto src = home.home() / "in/a.pdf";
  testing::writeFile(src, "%PDF");
  // ImportFiles takes one argument, a list of paths; the single file is copied into the library
  // under its own name.
  const auto imported = d.call("ImportFiles", Json::array({Json::array({src.string()})}));
  ASSERT_TRUE(imported);
  EXPECT_EQ((*imported)["imported"][0]["name"], "a.pdf");
  EXPECT_EQ((*imported)["skipped"], Json::array());
  // The listing, written as text, reads as the imported item it names.
  EXPECT_EQ(*d.call("ListLibraryFiles", Json::array()), Json::array({(*imported)["imported"][0]}));
  // A bare string in place of the list fails the shape check before the method runs.
  EXPECT_EQ(d.call("ImportFiles", Json::array({"a.pdf"})).error().message, "调用 ImportFiles 失败: 第 1 个参数应为列表");
}

}  // namespace
}  // namespace ivbk::shell
