/*
 * Wraps dlopen handles. RTLD_NOW binds every symbol at load time, so a missing one fails here, and
 * RTLD_LOCAL keeps the library's symbols out of later lookups.
 */
#include "platform/library.h"

#include <dlfcn.h>

namespace ivbk::platform {

Result<SharedLibrary> SharedLibrary::open(const std::filesystem::path& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    // When dlerror gives nothing, the path stands as the cause.
    return fail(why ? why : path.string());
  }
  return SharedLibrary(handle);
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* SharedLibrary::symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace ivbk::platform
