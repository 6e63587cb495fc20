/*
 * Builds the page's whole method table by registering each group of App methods with one
 * dispatcher, then adds ListBoundMethods. Every lambda holds the App or the dispatcher by
 * reference, so both must outlive any call.
 */
#include "app/bindings.h"

#include <string>
#include <vector>

namespace ivbk::app {

// ListBoundMethods reads dispatcher.methods() when it is called, so it reports every group
// registered here.
void registerBindings(shell::Dispatcher& dispatcher, App& app) {
  registerLibraryMethods(dispatcher, app);
  registerBridgeMethods(dispatcher, app);
  registerFileMethods(dispatcher, app);
  registerUpdateMethods(dispatcher, app);
  registerPreviewMethods(dispatcher, app);
  registerPrintMethods(dispatcher, app);
  registerCheckMethods(dispatcher, app);
  registerMailMethods(dispatcher, app);
  // The page asks which methods exist instead of keeping a list of its own.
  dispatcher.bind("ListBoundMethods", [&dispatcher] { return dispatcher.methods(); });
}

void registerLibraryMethods(shell::Dispatcher& d, App& app) {
  d.bind("GetLibraryDir", [&app] { return app.GetLibraryDir(); });
  d.bind("GetAppVersion", [&app] { return app.GetAppVersion(); });
  d.bind("OpenImportFilesDialog", [&app] { return app.OpenImportFilesDialog(); });
  // Blocks while the library lock is held by a move, delete or dropped import.
  d.bind("ImportFiles", [&app](const std::vector<std::string>& paths) { return app.ImportFiles(paths); });
  // The page's ListLibraryFiles gets the JSON-text listing, prepared when possible, not
  // App::ListLibraryFiles.
  d.bind("ListLibraryFiles", [&app] { return app.ListLibraryFilesText(); });
}

void registerUpdateMethods(shell::Dispatcher& d, App& app) {
  d.bind("CheckAppUpdate", [&app] { return app.CheckAppUpdate(); });
  d.bind("SubmitWish", [&app](const std::string& feature, const std::string& phone) {
    return app.SubmitWish(feature, phone);
  });
  d.bind("StartAppUpdate", [&app](const std::string& downloadURL, const std::string& sha256) {
    // Returns at once; the update runs on a background task.
    app.StartAppUpdate(downloadURL, sha256);
  });
}

}  // namespace ivbk::app
