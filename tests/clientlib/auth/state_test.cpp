/*
 * Tests how the client keeps its device identifier in auth_state.json: it is created on first load
 * and reused on later loads. It is replaced when missing or unusable, with unusable old content
 * kept as a .bak file, and a read failure is reported as an error rather than papered over.
 */
#include "clientlib/auth/state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "clientlib/auth/util.h"
#include "support/temp_dir.h"

namespace ivbk::auth {
namespace {

namespace fs = std::filesystem;
using testing::FakeHome;
using testing::readFile;
using testing::writeFile;

// An identifier is device- followed by exactly 32 lowercase hex digits.
bool isDeviceID(const std::string& id) { return std::regex_match(id, std::regex("device-[0-9a-f]{32}")); }

unsigned modeOf(const fs::path& p) {
  // The result of stat is not checked; if it fails, the zeroed struct gives mode 0.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(ClientStateTest, FirstLoadCreatesTheIdentifierAndLaterLoadsKeepIt) {
  FakeHome home;
  const ClientConfig cfg;
  auto path = stateFilePath(cfg);
  ASSERT_TRUE(path) << path.error().message;
  // stateFilePath also creates the kt_ivbk directory under the faked configuration base.
  EXPECT_EQ(*path, home.configBase() / "kt_ivbk/auth_state.json");
  EXPECT_TRUE(fs::is_directory(home.configBase() / "kt_ivbk"));

  auto first = loadDeviceID(cfg);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(isDeviceID(*first)) << *first;
  // The saved file holds exactly one key, indented by two spaces, with no trailing newline.
  EXPECT_EQ(readFile(*path), "{\n  \"deviceId\": \"" + *first + "\"\n}");
  EXPECT_EQ(modeOf(*path), 0644u);
  EXPECT_EQ(loadDeviceID(cfg).value(), *first);
  EXPECT_NE(randomDeviceID(), randomDeviceID());
}

TEST(ClientStateTest, DamagedOrIncompleteFilesGetANewIdentifier) {
  struct Case {
    std::string content;
    bool keptAsBackup;
    std::string otherKey;  // a key of the old state that survives, when any
  } cases[] = {
      {"not json {", true, ""},
      {"[1, 2]", true, ""},
      {R"({"deviceId": 7})", true, ""},
      {"", false, ""},
      {" \n\t", false, ""},
      {R"({"deviceId": "   "})", false, ""},
      {R"({"deviceId": null, "lastSeen": "x"})", false, "lastSeen"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const fs::path path = dir / "auth_state.json";
    const fs::path backup = dir / "auth_state.json.bak";
    writeFile(path, c.content);
    auto id = loadOrCreateDeviceID(path);
    ASSERT_TRUE(id) << c.content << ": " << id.error().message;
    EXPECT_TRUE(isDeviceID(*id)) << c.content;
    const Json saved = Json::parse(readFile(path));
    EXPECT_EQ(saved["deviceId"], *id) << c.content;
    EXPECT_EQ(saved.size(), c.otherKey.empty() ? 1u : 2u) << c.content;
    // Content that is present but not a usable object or string identifier is kept in the .bak
    // file. An empty file, or a blank or null identifier, is simply replaced, and the other keys
    // of a valid object survive the rewrite.
    EXPECT_EQ(fs::exists(backup), c.keptAsBackup) << c.content;
    if (c.keptAsBackup) {
      EXPECT_EQ(readFile(backup), c.content);
    }
  }
}

TEST(ClientStateTest, StoredIdentifierIsUsedAsWritten) {
  testing::TempDir dir;
  const fs::path path = dir / "auth_state.json";
  const std::string content = R"({"deviceId": " device-abc ", "other": 1})";
  writeFile(path, content);
  // A stored identifier is returned untrimmed, and the file is left byte for byte as it was.
  EXPECT_EQ(loadOrCreateDeviceID(path).value(), " device-abc ");
  EXPECT_EQ(readFile(path), content);
}

TEST(ClientStateTest, UnreadableFileIsAnError) {
  testing::TempDir dir;
  // A directory at the file's path makes reading fail, and this is reported instead of creating a
  // new identifier.
  fs::create_directories(dir / "auth_state.json");
  auto id = loadOrCreateDeviceID(dir / "auth_state.json");
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().message.starts_with("读取客户端状态失败: ")) << id.error().message;
}

}  // namespace
}  // namespace ivbk::auth
