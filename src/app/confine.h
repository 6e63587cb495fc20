#pragma once
// Keeps the file methods inside the folder they serve: the library folder, or the output
// folder for saved files and exports. A path counts by where it really leads (every link
// resolved), and the folder an operation acts in stays open from the check to the act, so
// a link swapped into the path in between cannot send the act elsewhere.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/files.h"

namespace ivbk::app {

inline constexpr const char* kOutsideLibrary = "路径不在发票库中";
inline constexpr const char* kOutsideOutput = "路径不在输出目录中";

// An entry to act on: its folder, opened and checked, and its name in that folder.
struct FolderEntry {
  platform::File dir;
  std::filesystem::path parent;  // the folder as the caller wrote it
  std::string name;
};

// A text shown in a message, with a NUL written as \0 so that it stays visible.
std::string shownText(std::string_view text);
bool hasNul(std::string_view text);

class FolderGuard {
 public:
  // refusal names the folder in the text for a path outside it ("路径不在发票库中").
  FolderGuard(std::filesystem::path root, std::string refusal)
      : root_(std::move(root)), refusal_(std::move(refusal)) {}

  const std::filesystem::path& root() const { return root_; }

  // The folder holding the last entry of path, for acting on that entry itself (a link
  // there is renamed or removed, never followed). Refused with "<refusal>: <path>": a NUL
  // ("路径中含有空字符: ..."), a last step that is empty, "." or "..", a folder that lies
  // outside root. A folder that cannot be opened gives the system's cause when the path
  // lies inside root by its text, and the refusal otherwise.
  Result<FolderEntry> entry(const std::string& path) const;

  // Opens the regular file path leads to (links followed, then checked) for reading.
  Result<platform::File> openRegular(const std::string& path) const;

  // The folder path, made with its missing parents (0755) when create is set; a folder
  // is only ever made below a checked one.
  Result<platform::File> folder(const std::string& path, bool create) const;

  // Steps from an opened, checked folder into parts (plain names), made when create is
  // set; shownPath names the whole target in a refusal.
  Result<platform::File> descend(platform::File from, const std::vector<std::string>& parts, bool create,
                                 const std::string& shownPath) const;

  std::unexpected<Error> refuse(std::string_view path) const;

 private:
  Result<> checkInside(const platform::File& dir, std::string_view shownPath) const;
  bool insideByText(const std::filesystem::path& p) const;

  std::filesystem::path root_;
  std::string refusal_;
};

}  // namespace ivbk::app
