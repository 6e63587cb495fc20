#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/process.h"

extern char** environ;

namespace ivbk::platform {

namespace {

// Spawns through an intermediate child so the started program is re-parented and never
// left as a zombie of ours.
Result<> spawnDetached(const std::string& program, const std::vector<std::string>& args, bool searchPath,
                       const std::string& workingDir = {}) {
  std::vector<std::string> argvStore;
  argvStore.push_back(program);
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  const pid_t child = fork();
  if (child < 0) {
    const int err = errno;
    close(pipefd[0]);
    close(pipefd[1]);
    return fail(std::strerror(err));
  }
  if (child == 0) {
    close(pipefd[0]);
    setsid();
    pid_t grandchild = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    const int rc = searchPath ? posix_spawnp(&grandchild, program.c_str(), &actions, nullptr, argv.data(), environ)
                              : posix_spawn(&grandchild, program.c_str(), &actions, nullptr, argv.data(), environ);
    [[maybe_unused]] auto n = write(pipefd[1], &rc, sizeof rc);
    _exit(0);
  }
  close(pipefd[1]);
  int rc = 0;
  const ssize_t n = read(pipefd[0], &rc, sizeof rc);
  close(pipefd[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (n != static_cast<ssize_t>(sizeof rc)) return fail("无法启动进程");
  if (rc != 0) return fail(std::strerror(rc));
  return {};
}

// Runs a program found on PATH and waits for it; its exit status, or -1 when it could not run.
int runAndWait(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argvStore{program};
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

Result<> startProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& workingDir) {
  return spawnDetached(program.string(), args, false, workingDir.string());
}

void revealInFileManager(const std::filesystem::path& file) {
  // The freedesktop file manager interface selects the file; without it open the folder.
  std::thread([file] {
    const std::string uri = "file://" + file.string();
    const std::string call = "array:string:" + uri;
    const int rc = runAndWait("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
                                            "/org/freedesktop/FileManager1",
                                            "org.freedesktop.FileManager1.ShowItems", call, "string:"});
    if (rc != 0) (void)spawnDetached("xdg-open", {file.parent_path().string()}, true);
  }).detach();
}

void openUrl(const std::string& url) { (void)spawnDetached("xdg-open", {url}, true); }

void exitProcess(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace ivbk::platform
