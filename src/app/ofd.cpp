// OFD drawings. Opening an OFD is work on a file from outside, so a recognition worker does
// it under its limits; a hostile package costs that worker, never the program.
#include <fmt/format.h>

#include "app/app.h"
#include "app/confine.h"
#include "app/folders.h"
#include "app/library.h"
#include "common/text.h"
#include "parser/pool.h"
#include "platform/files.h"
#include "shell/shell.h"

namespace ivbk::app {

namespace fs = std::filesystem;

namespace {

// Writes bytes as "<stem>.pdf" in dir, or "<stem>(2).pdf", "<stem>(3).pdf", ... when the
// name is taken: the file is written under a hidden name first and then moved to the first
// free name, so nothing that is there is ever replaced.
Result<std::string> saveUnderFreeName(const fs::path& dirPath, const std::string& stem, const std::string& bytes) {
  if (auto made = platform::makeDirs(dirPath, 0755); !made) return wrap("创建输出目录失败", made.error());
  auto dir = platform::openDir(dirPath);
  if (!dir) return wrap("创建输出目录失败", dir.error());
  const std::string part = platform::temporarySibling(stem + ".pdf").filename().string();
  if (auto written = platform::replaceFileAt(*dir, part, bytes, 0644); !written) {
    return wrap("保存 PDF 失败", written.error());
  }
  for (int n = 1; n < 1000; ++n) {
    const std::string name = n == 1 ? stem + ".pdf" : fmt::format("{}({}).pdf", stem, n);
    auto moved = platform::renameNoReplaceAt(*dir, part, *dir, name);
    if (moved) return (dirPath / name).string();
    if (!platform::entryExistsAt(*dir, name)) {
      (void)platform::removeAt(*dir, part);
      return wrap("保存 PDF 失败", moved.error());
    }
  }
  (void)platform::removeAt(*dir, part);
  return fail("保存 PDF 失败: 同名文件过多");
}

// Only files of the library are drawn, as only they are read.
Result<> inLibrary(const std::string& path) {
  auto library = libraryDir();
  if (!library) return std::unexpected(library.error());
  if (auto f = FolderGuard(*library, kOutsideLibrary).openRegular(path); !f) return std::unexpected(f.error());
  return {};
}

}  // namespace

Result<std::string> App::workerJob(parser::WorkerJob job, const std::string& path) {
  auto reply = recognition_.runJob(job, path);
  if (!reply) return std::unexpected(reply.error());
  if (shell::Shell* sh = shell_.load(); sh != nullptr) {
    for (const auto& note : reply->notes) sh->logWarning("OFD 绘制时跳过: " + loggablePath(path) + ": " + note);
  }
  return std::move(reply->bytes);
}

Result<std::string> App::RenderOFDPreview(const std::string& path) {
  if (auto in = inLibrary(path); !in) return std::unexpected(in.error());
  return workerJob(parser::WorkerJob::OfdPreview, path);
}

Result<std::string> App::SaveOFDAsPDF(const std::string& path) {
  if (auto in = inLibrary(path); !in) return wrap("另存为 PDF 失败", in.error());
  const fs::path file(path);
  if (toLowerAscii(file.extension().string()) != ".ofd") return fail("另存为 PDF 失败: 不是 OFD 文件");
  auto pdf = workerJob(parser::WorkerJob::OfdPdf, path);
  if (!pdf) return wrap("另存为 PDF 失败", pdf.error());
  auto saved = saveUnderFreeName(downloadDir(), file.stem().string(), *pdf);
  if (saved) reveal_(*saved);
  return saved;
}

}  // namespace ivbk::app
