#pragma once
// The bound surface of App: every method the page can call, registered by area.
#include "app/app.h"
#include "shell/dispatcher.h"

namespace ivbk::app {

// Registers every area below; the transports call only this.
void registerBindings(shell::Dispatcher& dispatcher, App& app);

// One function per area. A new area adds its function here and one call in bindings.cpp.
// Folders, version, file dialog, import and listing.
void registerLibraryMethods(shell::Dispatcher& dispatcher, App& app);
// Recognition and the invoice store.
void registerBridgeMethods(shell::Dispatcher& dispatcher, App& app);
// Reading, renaming, moving, deleting and saving files; the Excel export.
void registerFileMethods(shell::Dispatcher& dispatcher, App& app);
// Drawings of OFD pages and the fields of invoice XML files.
void registerPreviewMethods(shell::Dispatcher& dispatcher, App& app);
// The shown invoices merged into one PDF to print.
void registerPrintMethods(shell::Dispatcher& dispatcher, App& app);
// The offline checks, "我的单位" and the verification result.
void registerCheckMethods(shell::Dispatcher& dispatcher, App& app);
// The mailbox account and the fetch of its invoices.
void registerMailMethods(shell::Dispatcher& dispatcher, App& app);
// Update check, wishes and the update run.
void registerUpdateMethods(shell::Dispatcher& dispatcher, App& app);

}  // namespace ivbk::app
