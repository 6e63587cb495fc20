// The merged print of the shown invoices: the files' pages come from the recognition
// workers, the PDF goes to the output folder and is opened in the PDF viewer.
#include "app/bindings.h"
#include "app/folders.h"

namespace ivbk::app {

Result<PrintOutcome> App::ComposeInvoicePDF(const std::vector<std::string>& paths, const Json& optionsJson) {
  auto options = readPrintOptions(optionsJson);
  if (!options) return std::unexpected(options.error());
  if (paths.empty()) return fail("没有可打印的发票");
  auto library = libraryDir();
  if (!library) return wrap("生成 PDF 失败", library.error());
  shell::Shell* sh = shell_.load();
  auto progress = [sh](size_t done, size_t total) {
    if (sh != nullptr) sh->emit("app:print:progress", Json{{"done", done}, {"total", total}});
  };
  auto pagesOf = [this](const std::string& path) { return workerJob(parser::WorkerJob::PrintPages, path); };
  auto outcome = composeInvoicePdf(FolderGuard(*library, kOutsideLibrary), paths, *options, downloadDir(), pagesOf,
                                   progress);
  if (outcome) open_(outcome->path);
  return outcome;
}

void registerPrintMethods(shell::Dispatcher& d, App& app) {
  d.bind("ComposeInvoicePDF", [&app](const std::vector<std::string>& paths, const Json& options) -> Result<Json> {
    auto outcome = app.ComposeInvoicePDF(paths, options);
    if (!outcome) return std::unexpected(outcome.error());
    Json skipped = Json::array();
    for (const auto& s : outcome->skipped) skipped.push_back({{"path", s.path}, {"reason", s.reason}});
    return Json{{"path", outcome->path}, {"sheets", outcome->sheets}, {"skipped", std::move(skipped)}};
  });
}

}  // namespace ivbk::app
