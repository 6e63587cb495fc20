// The GTK window: one undecorated GtkWindow holding a WebKitWebView.
//
// Page files come from the table carried in the executable through the custom scheme
// ivbk://app/ (no listening port). The page posts JSON text to the script message
// handler "ivbk"; the bridge runs each call on a thread of its own, and its reply, like
// every event, goes back on the UI thread as a string argument of a fixed function body,
// so values never become script text.
//
// Drops: GTK asks the widget under the pointer for "drag-drop" and the data arrives in
// "drag-data-received". Both are taken before the web view's own handlers when the drag
// carries a URI list, so dropped files reach the bridge as paths and the web view never opens
// them; "drag-motion" stays with the web view so the page sees dragover and shows its
// hint.
//
// Drag region: the page asks for a move on mousedown in its top bar; the move starts
// from the button press the window has just received, which GTK needs for the grab.
#include "shell/gtk/window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/process.h"
#include "shell/bridge.h"

namespace ivbk::shell::gtk {

namespace {

constexpr const char* kScheme = "ivbk";
constexpr const char* kPageUri = "ivbk://app/index.html";
constexpr const char* kPageOrigin = "ivbk://app/";
constexpr int kResizeBorder = 6;

// Runs fn on the UI thread (at once when already there).
void runOnUi(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A text field of a page message; empty when absent or not text (never throws).
std::string textField(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

template <class T>
struct GObjectRef {
  T* p = nullptr;
  ~GObjectRef() {
    if (p) g_object_unref(p);
  }
};

// "*.pdf" matches "a.PDF" too: GTK's patterns are case-sensitive here, Windows' are not.
std::string caseInsensitivePattern(const std::string& pattern) {
  if (pattern == "*.*") return "*";
  std::string out;
  for (char c : pattern) {
    if (g_ascii_isalpha(c)) {
      out += '[';
      out += g_ascii_tolower(c);
      out += g_ascii_toupper(c);
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

class GtkShell : public PageHost {
 public:
  GtkShell(Bridge& bridge, const Pages& pages, Logger& logger, WindowSettings settings)
      : bridge_(bridge), pages_(pages), logger_(logger), settings_(std::move(settings)) {
    bridge_.attach(this, Bridge::Framing::Messages);
  }
  ~GtkShell() override {
    bridge_.detach(this);
    // After shutdown: the window is kept until then so the loop can turn while calls end.
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

  // PageHost
  void post(std::string message) override;
  Result<std::vector<std::string>> openFilesDialog(const OpenDialogOptions& options) override;
  Result<> open() override;
  void run() override { gtk_main(); }
  void close() override;

 private:
  void closeWindow() {
    if (window_ != nullptr) gtk_window_close(GTK_WINDOW(window_));
  }
  void createWindow();
  WebKitWebContext* createWebContext();
  Result<WebKitUserContentManager*> createContentManager();
  void configureView(bool devtools);
  void connectPageSignals(bool devtools);
  void connectPointerAndDrops();
  void connectClosing();
  void onScriptMessage(const std::string& text);
  void windowOp(const Json& message);
  void serve(WebKitURISchemeRequest* request);
  bool onButtonPress(GdkEventButton* event);
  void onMotion(GdkEventMotion* event);
  bool onDragDrop(GdkDragContext* context, guint time);
  bool onDragData(GdkDragContext* context, int x, int y, GtkSelectionData* data, guint time);
  std::optional<GdkWindowEdge> edgeAt(double x, double y) const;
  void reportTopBar();
  void answerPendingDialog();

  Bridge& bridge_;
  const Pages& pages_;
  Logger& logger_;
  const WindowSettings settings_;

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> closing_{false};

  bool dropPending_ = false;

  struct Press {
    guint button = 0;
    double xRoot = 0, yRoot = 0;
    guint32 time = 0;
  } lastPress_;
  bool edgeCursor_ = false;

  std::mutex dialogMu_;
  std::shared_ptr<std::promise<Result<std::vector<std::string>>>> dialogPending_;
};

Result<> GtkShell::open() {
  createWindow();
  GObjectRef<WebKitWebContext> context{createWebContext()};
  auto content = createContentManager();
  if (!content) return std::unexpected(content.error());
  GObjectRef<WebKitUserContentManager> contentRef{*content};
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.p, "user-content-manager", *content, nullptr));
  const bool devtools = g_getenv("IVBK_DEVTOOLS") != nullptr;
  configureView(devtools);
  connectPageSignals(devtools);
  connectPointerAndDrops();
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  connectClosing();
  webkit_web_view_load_uri(view_, kPageUri);
  gtk_widget_show_all(window_);
  return {};
}

void GtkShell::createWindow() {
  const WindowSettings& s = settings_;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), s.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), s.width, s.height);
  GdkGeometry hints{};
  hints.min_width = s.minWidth;
  hints.min_height = s.minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(GTK_WINDOW(window_), s.frameless ? FALSE : TRUE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  GObjectRef<GtkCssProvider> css{gtk_css_provider_new()};
  const std::string rule = fmt::format("window {{ background-color: rgba({},{},{},{}); }}", s.background.r,
                                       s.background.g, s.background.b, s.background.a / 255.0);
  gtk_css_provider_load_from_data(css.p, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css.p),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The page's storage and caches live in the settings' data folder; page files come
// through the custom scheme.
WebKitWebContext* GtkShell::createWebContext() {
  const std::string dataDir = settings_.dataDir.string();
  GObjectRef<WebKitWebsiteDataManager> data{webkit_website_data_manager_new(
      "base-data-directory", dataDir.c_str(), "base-cache-directory", (dataDir + "/cache").c_str(), nullptr)};
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data.p);
  webkit_web_context_register_uri_scheme(
      context, kScheme,
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkShell*>(self)->serve(request); }, this,
      nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  return context;
}

Result<WebKitUserContentManager*> GtkShell::createContentManager() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::ivbk",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                     JSCValue* value = webkit_javascript_result_get_js_value(result);
                     if (!jsc_value_is_string(value)) return;
                     gchar* text = jsc_value_to_string(value);
                     static_cast<GtkShell*>(self)->onScriptMessage(text);
                     g_free(text);
                   }),
                   this);
  if (!webkit_user_content_manager_register_script_message_handler(content, "ivbk")) {
    g_object_unref(content);
    return fail("无法注册页面消息通道");
  }
  return content;
}

void GtkShell::configureView(bool devtools) {
  const Rgba& b = settings_.background;
  const GdkRGBA background{b.r / 255.0, b.g / 255.0, b.b / 255.0, b.a / 255.0};
  webkit_web_view_set_background_color(view_, &background);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, devtools);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
}

void GtkShell::connectPageSignals(bool devtools) {
  // Only the embedded page is ever shown; links elsewhere go to the system browser.
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer) -> gboolean {
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                         type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       return FALSE;
                     }
                     auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                     WebKitURIRequest* req =
                         webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(nav));
                     const std::string uri = webkit_uri_request_get_uri(req);
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with(kPageOrigin)) {
                       webkit_policy_decision_use(decision);
                       return TRUE;
                     }
                     if (uri.starts_with("https://") || uri.starts_with("http://")) platform::openUrl(uri);
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   nullptr);
  if (!devtools) {
    // No reload or inspector from the page's context menu; text fields keep theirs.
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                                    gpointer) -> gboolean { return !webkit_hit_test_result_context_is_editable(hit); }),
                     nullptr);
  }
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     auto* shell = static_cast<GtkShell*>(self);
                     // A page loaded anew will not take the answers of the one before.
                     if (event == WEBKIT_LOAD_STARTED) shell->bridge_.pageLoading();
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     shell->logger_.info("页面已加载");
                     if (g_getenv("IVBK_REPORT_TOPBAR") != nullptr) shell->reportTopBar();
                   }),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer self) {
                     static_cast<GtkShell*>(self)->logger_.error("页面进程意外退出，正在重新加载");
                     webkit_web_view_load_uri(view, kPageUri);
                   }),
                   this);

}

void GtkShell::connectPointerAndDrops() {
  gtk_widget_add_events(GTK_WIDGET(view_), GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                     return static_cast<GtkShell*>(self)->onButtonPress(e);
                   }),
                   this);
  g_signal_connect(view_, "motion-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, gpointer self) -> gboolean {
                     static_cast<GtkShell*>(self)->onMotion(e);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(view_, "drag-drop",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* ctx, int, int, guint time, gpointer self) -> gboolean {
                     return static_cast<GtkShell*>(self)->onDragDrop(ctx, time);
                   }),
                   this);
  g_signal_connect(view_, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget* w, GdkDragContext* ctx, int x, int y, GtkSelectionData* data, guint,
                                  guint time, gpointer self) {
                     if (static_cast<GtkShell*>(self)->onDragData(ctx, x, y, data, time)) {
                       g_signal_stop_emission_by_name(w, "drag-data-received");
                     }
                   }),
                   this);

}

void GtkShell::connectClosing() {
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<GtkShell*>(self)->closing_ = true;
                     gtk_main_quit();
                     return TRUE;  // destroyed after shutdown, with the shell
                   }),
                   this);
  // SIGTERM and SIGINT close the window like its close button, so shutdown still runs.
  for (int sig : {SIGTERM, SIGINT}) {
    g_unix_signal_add(sig, +[](gpointer self) -> gboolean {
      static_cast<GtkShell*>(self)->closeWindow();
      return G_SOURCE_CONTINUE;
    }, this);
  }
}

void GtkShell::serve(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto file = pages_.find(path ? path : "/");
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes live in the executable for the whole run; no copy is needed.
  GObjectRef<GInputStream> stream{g_memory_input_stream_new_from_data(file->data.data(),
                                                                      static_cast<gssize>(file->data.size()), nullptr)};
  GObjectRef<WebKitURISchemeResponse> response{
      webkit_uri_scheme_response_new(stream.p, static_cast<gint64>(file->data.size()))};
  const std::string type(mimeTypeFor(file->path));
  const auto semicolon = type.find(';');
  webkit_uri_scheme_response_set_content_type(response.p, type.substr(0, semicolon).c_str());
  webkit_uri_scheme_response_set_status(response.p, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "ivbk://app");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response.p, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.p);
}

// For the window tests (IVBK_REPORT_TOPBAR set): once the page has filled in its version,
// logs what the top bar shows on screen, since a screenshot alone cannot be read.
void GtkShell::reportTopBar() {
  static constexpr const char* kScript = R"js(
    const version = document.getElementById('topbar-version');
    for (let i = 0; i < 100 && version && version.textContent === 'v--'; i++) {
      await new Promise((done) => setTimeout(done, 100));
    }
    const bar = document.getElementById('app-topbar');
    const box = version ? version.getBoundingClientRect() : null;
    const onScreen = box && box.width > 0 && box.height > 0 && box.left >= 0 && box.top >= 0 &&
                     box.right <= innerWidth && box.bottom <= innerHeight;
    return onScreen ? bar.innerText.replace(/\s+/g, ' ').trim() : '(版本号不在屏幕上)';)js";
  webkit_web_view_call_async_javascript_function(
      view_, kScript, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        std::string text = "(无法读取)";
        if (value != nullptr) {
          gchar* s = jsc_value_to_string(value);
          text = s;
          g_free(s);
          g_object_unref(value);
        }
        if (error != nullptr) g_error_free(error);
        static_cast<GtkShell*>(self)->logger_.info("顶栏显示: " + text);
      },
      this);
}

void GtkShell::post(std::string message) {
  runOnUi([this, text = std::move(message)] {
    if (closing_ || view_ == nullptr) return;
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "message", "s", text.c_str());
    webkit_web_view_call_async_javascript_function(view_, "if (window.__ivbkReceive) window.__ivbkReceive(message);",
                                                    -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr,
                                                    nullptr, nullptr);
  });
}

void GtkShell::onScriptMessage(const std::string& text) {
  // Only the embedded page may call; anything else that ends up in the view may not.
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr || !std::string_view(uri).starts_with(kPageOrigin) || closing_) return;
  // Calls are the bridge's; what comes back are the window's own requests.
  if (auto own = bridge_.receive(text); own && textField(*own, "type") == "window") windowOp(*own);
}

void GtkShell::windowOp(const Json& message) {
  const std::string op = textField(message, "op");
  GtkWindow* win = GTK_WINDOW(window_);
  if (op == "minimise") {
    gtk_window_iconify(win);
  } else if (op == "toggleMaximise") {
    if (gtk_window_is_maximized(win)) {
      gtk_window_unmaximize(win);
    } else {
      gtk_window_maximize(win);
    }
  } else if (op == "quit") {
    closeWindow();
  } else if (op == "startDrag") {
    if (lastPress_.button != 0) {
      gtk_window_begin_move_drag(win, static_cast<gint>(lastPress_.button), static_cast<gint>(lastPress_.xRoot),
                                 static_cast<gint>(lastPress_.yRoot), lastPress_.time);
      lastPress_.button = 0;
    }
  } else if (op == "openUrl") {
    const std::string url = textField(message, "url");
    // Only web addresses: a file: or custom-scheme address could start other programs.
    if (url.starts_with("https://") || url.starts_with("http://")) platform::openUrl(url);
  }
}

std::optional<GdkWindowEdge> GtkShell::edgeAt(double x, double y) const {
  if (!settings_.frameless || gtk_window_is_maximized(GTK_WINDOW(window_))) return std::nullopt;
  const int w = gtk_widget_get_allocated_width(window_);
  const int h = gtk_widget_get_allocated_height(window_);
  const bool left = x < kResizeBorder, right = x >= w - kResizeBorder;
  const bool top = y < kResizeBorder, bottom = y >= h - kResizeBorder;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

bool GtkShell::onButtonPress(GdkEventButton* e) {
  if (e->type == GDK_BUTTON_PRESS && e->button == 1) {
    // Without a frame the window's edges resize it, as a framed window's border would.
    if (auto edge = edgeAt(e->x, e->y)) {
      gtk_window_begin_resize_drag(GTK_WINDOW(window_), *edge, static_cast<gint>(e->button),
                                   static_cast<gint>(e->x_root), static_cast<gint>(e->y_root), e->time);
      return true;
    }
    lastPress_ = {e->button, e->x_root, e->y_root, e->time};
  }
  return false;
}

void GtkShell::onMotion(GdkEventMotion* e) {
  static const std::pair<GdkWindowEdge, const char*> kCursors[] = {
      {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize"}, {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize"},
      {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize"}, {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize"},
      {GDK_WINDOW_EDGE_NORTH, "n-resize"},       {GDK_WINDOW_EDGE_SOUTH, "s-resize"},
      {GDK_WINDOW_EDGE_WEST, "w-resize"},        {GDK_WINDOW_EDGE_EAST, "e-resize"},
  };
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(view_));
  if (gdkWindow == nullptr) return;
  if (auto edge = edgeAt(e->x, e->y)) {
    for (const auto& [which, name] : kCursors) {
      if (which != *edge) continue;
      GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdkWindow), name);
      gdk_window_set_cursor(gdkWindow, cursor);
      if (cursor) g_object_unref(cursor);
    }
    edgeCursor_ = true;
  } else if (edgeCursor_) {
    gdk_window_set_cursor(gdkWindow, nullptr);
    edgeCursor_ = false;
  }
}

bool GtkShell::onDragDrop(GdkDragContext* context, guint time) {
  const GdkAtom uriList = gdk_atom_intern_static_string("text/uri-list");
  bool carriesUris = false;
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uriList) carriesUris = true;
  }
  if (!carriesUris) return false;  // text and the like stay with the web view
  dropPending_ = true;
  gtk_drag_get_data(GTK_WIDGET(view_), context, uriList, time);
  return true;
}

bool GtkShell::onDragData(GdkDragContext* context, int x, int y, GtkSelectionData* data, guint time) {
  if (!dropPending_) return false;  // data asked for by the web view while hovering
  dropPending_ = false;
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u != nullptr; ++u) {
      if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.emplace_back(file);
        g_free(file);
      }
    }
    g_strfreev(uris);
  }
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  bridge_.drop(x, y, paths);
  return true;
}

Result<std::vector<std::string>> GtkShell::openFilesDialog(const OpenDialogOptions& options) {
  if (closing_) return std::vector<std::string>{};
  auto promise = std::make_shared<std::promise<Result<std::vector<std::string>>>>();
  auto answer = promise->get_future();
  runOnUi([this, promise, options] {
    {
      std::lock_guard lock(dialogMu_);
      if (closing_ || dialogPending_) {
        promise->set_value(closing_ ? Result<std::vector<std::string>>(std::vector<std::string>{})
                                    : fail("文件选择对话框已打开"));
        return;
      }
      dialogPending_ = promise;
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title.c_str(), GTK_WINDOW(window_),
                                                               GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    for (const auto& f : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.displayName.c_str());
      gchar** patterns = g_strsplit(f.pattern.c_str(), ";", -1);
      for (gchar** p = patterns; *p != nullptr; ++p) {
        if (**p != '\0') gtk_file_filter_add_pattern(filter, caseInsensitivePattern(*p).c_str());
      }
      g_strfreev(patterns);
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer self) {
                       auto* shell = static_cast<GtkShell*>(self);
                       std::vector<std::string> paths;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         for (GSList* f = files; f != nullptr; f = f->next) {
                           paths.emplace_back(static_cast<char*>(f->data));
                         }
                         g_slist_free_full(files, g_free);
                       }
                       std::shared_ptr<std::promise<Result<std::vector<std::string>>>> pending;
                       {
                         std::lock_guard lock(shell->dialogMu_);
                         pending.swap(shell->dialogPending_);
                       }
                       if (pending) pending->set_value(std::move(paths));
                       g_object_unref(d);
                     }),
                     this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  return answer.get();
}

void GtkShell::answerPendingDialog() {
  // A dialog still open when the window goes answers as cancelled, so its call can end.
  std::shared_ptr<std::promise<Result<std::vector<std::string>>>> pending;
  {
    std::lock_guard lock(dialogMu_);
    pending.swap(dialogPending_);
  }
  if (pending) pending->set_value(std::vector<std::string>{});
}

void GtkShell::close() {
  closing_ = true;
  gtk_widget_hide(window_);
  // Calls still running may want the UI thread (their replies are dropped once closing);
  // keep the loop turning while they end.
  std::atomic<bool> callsDone{false};
  std::thread waiter([&] {
    answerPendingDialog();
    bridge_.finishCalls();
    callsDone = true;
    g_main_context_wakeup(nullptr);
  });
  while (!callsDone) g_main_context_iteration(nullptr, TRUE);
  waiter.join();
}

}  // namespace

Result<> runWindow(int argc, char** argv, Bridge& bridge, const Pages& pages, const Lifecycle& lifecycle,
                   Logger& logger, const WindowSettings& settings) {
  // WebKit's shared-buffer renderer shows an empty window where the display cannot share
  // GPU buffers (virtual displays, some drivers); the plain renderer works everywhere.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  if (!gtk_init_check(&argc, &argv)) return fail("无法连接到图形界面（请检查 DISPLAY），可设置 IVBK_BROWSER=1 使用浏览器模式");
  g_set_prgname("ivbk");
  // Start-up runs before the window opens: it moves a legacy configuration folder into
  // place, which must happen before the web view creates its data folder inside it.
  GtkShell shell(bridge, pages, logger, settings);
  return runPage(bridge, shell, lifecycle, logger);
}

}  // namespace ivbk::shell::gtk
