/*
 * Checks trim against Unicode spaces, UTF-8 decoding of bad bytes, code point counting and
 * fileExtension.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace ivbk {
namespace {

TEST(TextTest, TrimRemovesUnicodeWhiteSpace) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"  a b  ", "a b"},
      {"\u3000发票\u00a0", "发票"},
      {"\t\r\n", ""},
      {"\u2003x\u2028", "x"},
      {"中 文", "中 文"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.want) << c.in;
}

TEST(TextTest, InvalidUtf8DecodesAsReplacementOneByteEach) {
  // 0xFF cannot start a sequence and \xe4\xb8 is cut short. Decoding at index 1 therefore yields
  // U+FFFD and advances one byte only.
  const std::string bad = "a\xff\xe4\xb8";
  size_t i = 1;
  EXPECT_EQ(decodeUtf8(bad, i), 0xFFFDu);
  EXPECT_EQ(i, 2u);
  // Eight bytes, six for the two Chinese characters and two letters, make four code points.
  EXPECT_EQ(countCodePoints("发票ab"), 4u);
  EXPECT_EQ(trim("\xff "), "\xff");
}

TEST(TextTest, FileExtension) {
  const struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"a.pdf", ".pdf"}, {"scan.PDF.bak", ".bak"}, {"invoice", ""}, {"dir.d/file", ""},
      {"dir.d\\file", ""}, {".hidden", ".hidden"}, {"a.", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(fileExtension(c.name), c.want) << c.name;
}

}  // namespace
}  // namespace ivbk
