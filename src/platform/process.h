#pragma once
// Starting other programs and handing files to the desktop.
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.h"

namespace ivbk::platform {

// Starts a program detached from this process; does not wait for it. With a working
// folder the program starts there, else in ours.
Result<> startProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& workingDir = {});
// Shows the file selected in the file manager; best effort, never waits.
void revealInFileManager(const std::filesystem::path& file);
// Opens an address in the system browser; best effort.
void openUrl(const std::string& url);
// Ends the process at once with the given code, from any thread: output buffers are
// flushed, but no destructors run while other threads may still be at work.
[[noreturn]] void exitProcess(int code);

}  // namespace ivbk::platform
