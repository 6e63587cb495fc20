#pragma once
// Libraries loaded at run time (the PDF engine ships as one beside the program).
#include <filesystem>
#include <utility>

#include "common/error.h"

namespace ivbk::platform {

class SharedLibrary {
 public:
  // Loads the library with every symbol bound at once; fails with the loader's text.
  static Result<SharedLibrary> open(const std::filesystem::path& path);
  SharedLibrary(SharedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  // Unloads the library unless it was kept.
  ~SharedLibrary();

  // The address of a symbol; nullptr when the library has none of that name.
  void* symbol(const char* name) const;
  // Leaves the library loaded for the rest of the process.
  void keep() { handle_ = nullptr; }

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace ivbk::platform
