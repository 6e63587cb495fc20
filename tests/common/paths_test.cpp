#include "common/paths.h"

#include <gtest/gtest.h>

namespace ivbk {
namespace {

TEST(PathsTest, StepsOfARelativePath) {
  const struct {
    const char* path;
    std::optional<std::vector<std::string>> want;
  } cases[] = {
      {"", std::vector<std::string>{}},
      {"a/b\\c.pdf", std::vector<std::string>{"a", "b", "c.pdf"}},
      {"./a//b/./", std::vector<std::string>{"a", "b"}},
      {"a/../b", std::vector<std::string>{"b"}},
      {"a/b/../..", std::vector<std::string>{}},
      // ".." is a step only on its own; inside a name it is part of the name.
      {"a..b/c..d.pdf", std::vector<std::string>{"a..b", "c..d.pdf"}},
      {"...", std::vector<std::string>{"..."}},
      {"..", std::nullopt},
      {"../a", std::nullopt},
      {"a/../../b", std::nullopt},
      {"a\\..\\..\\b", std::nullopt},
      // Climbing out and back in is still climbing out: the base's own name is not known.
      {"a/../../a/b", std::nullopt},
      // A leading separator or a drive letter is not judged here.
      {"/etc/x", std::vector<std::string>{"etc", "x"}},
      {"\\..\\x", std::nullopt},
      {"C:/x", std::vector<std::string>{"C:", "x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(pathSteps(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace ivbk
