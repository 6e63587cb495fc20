#pragma once
// What this build runs on, as the update service names it, and how its programs are named.
namespace ivbk::platform {

#ifdef _WIN32
inline constexpr const char* kBuildPlatform = "windows";
inline constexpr const char* kBuildArch = "amd64";
inline constexpr const char* kExecutableSuffix = ".exe";
#else
inline constexpr const char* kBuildPlatform = "linux";
// A program file has no extension here; an update names it by the running one's name.
inline constexpr const char* kExecutableSuffix = "";
#if defined(__x86_64__)
inline constexpr const char* kBuildArch = "amd64";
#elif defined(__aarch64__)
inline constexpr const char* kBuildArch = "arm64";
#elif defined(__i386__)
inline constexpr const char* kBuildArch = "386";
#elif defined(__arm__)
inline constexpr const char* kBuildArch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr const char* kBuildArch = "riscv64";
#else
inline constexpr const char* kBuildArch = "unknown";
#endif
#endif

}  // namespace ivbk::platform
