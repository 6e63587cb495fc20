/*
 * Binds the page's mail methods to the App by name. Each lambda passes its arguments on unchanged
 * and holds the App by reference.
 */
#include "app/bindings.h"

namespace ivbk::app {

void registerMailMethods(shell::Dispatcher& d, App& app) {
  d.bind("GetMailAccount", [&app] { return app.GetMailAccount(); });
  d.bind("SaveMailAccount", [&app](const Json& account, const std::string& password) {
    return app.SaveMailAccount(account, password);
  });
  d.bind("TestMailConnection", [&app](const Json& account, const std::string& password) {
    return app.TestMailConnection(account, password);
  });
  d.bind("StartMailFetch", [&app](const std::string& password) { return app.StartMailFetch(password); });
  d.bind("CancelMailFetch", [&app] { app.CancelMailFetch(); });
}

}  // namespace ivbk::app
