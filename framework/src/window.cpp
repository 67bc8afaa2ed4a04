// The window "main" and its web view: storage, schemes, settings, icon, navigation policy, window
// events and the automation session.
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "app_impl.hpp"

namespace quillet::framework::detail {

namespace {

/// Owner-only folder: created when missing, then narrowed to 0700.
Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  // An existing folder is no error for create_directories, so a folder from an earlier run with
  // mode 0755 is narrowed to 0700 as well.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("unable to create folder " + dir.string() + ": " + ec.message());
  if (::chmod(dir.c_str(), 0700) != 0)
    return fail("unable to protect folder " + dir.string() + ": " + std::strerror(errno));
  return {};
}

}  // namespace

// Builds everything in dependency order: private folders, web context with its schemes, view,
// window, signals, and the first load last. A configuration or folder failure returns before any
// GTK or WebKit object exists.
Result<void> App::create_window() {
  const auto& windows = m_spec.context.config.windows;
  const auto it = std::ranges::find_if(windows, [](const config::WindowConfig& w) { return w.label == k_main_label; });
  if (it == windows.end()) return fail("the configuration has no window \"main\"");
  const config::WindowConfig& wc = *it;
  // Checked before any path is joined, since an empty base would give the relative folder
  // "webview" in the working directory.
  if (m_data_dir.empty()) return fail(std::string(k_unknown_path));

  const auto web_data = m_data_dir / "webview";
  // The parent is narrowed before the web data folder is made inside it.
  if (auto made = ensure_private_dir(m_data_dir); !made) return made;
  if (auto made = ensure_private_dir(web_data); !made) return made;
  // Without a cache folder the cache goes under the data folder, named "webview-cache" to keep it
  // apart from the stored data in "webview".
  std::string web_cache = (m_cache_dir.empty() ? m_data_dir / "webview-cache" : m_cache_dir / "webview").string();

  // The directories are construction properties, so they have to be given here, before the context
  // is created.
  GPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", web_data.c_str(), "base-cache-directory", web_cache.c_str(), nullptr));
  m_context = webkit_web_context_new_with_website_data_manager(data.get());

  auto* security = webkit_web_context_get_security_manager(m_context);
  // Secure keeps WebKit from treating these schemes as insecure content; CORS-enabled lets a page
  // on the asset scheme send requests to the IPC scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(detail::k_asset_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(detail::k_asset_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(detail::k_ipc_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(detail::k_ipc_scheme).c_str());
  // The handlers must be in place before the first load below. They receive `this` without
  // ownership, so the App has to outlive the context's requests.
  webkit_web_context_register_uri_scheme(
      m_context, std::string(detail::k_asset_scheme).c_str(),
      [](WebKitURISchemeRequest* r, gpointer self) { static_cast<App*>(self)->handle_asset(r); }, this, nullptr);
  webkit_web_context_register_uri_scheme(
      m_context, std::string(detail::k_ipc_scheme).c_str(),
      [](WebKitURISchemeRequest* r, gpointer self) { static_cast<App*>(self)->handle_ipc(r); }, this, nullptr);

  // Allowed on the context before the view is made, because the view below is created as
  // controlled by automation.
  if (m_automation) {
    webkit_web_context_set_automation_allowed(m_context, TRUE);
    g_signal_connect(m_context, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  auto content = content_with_page_script();

  GPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
#ifdef NDEBUG
  // Release builds ignore the configured devtools value; other builds follow it and default to on.
  const bool devtools = false;
#else
  const bool devtools = wc.devtools.value_or(true);
#endif
  webkit_settings_set_enable_developer_extras(settings.get(), devtools ? TRUE : FALSE);

  // Context, content manager and automation control can be set only at construction, which is why
  // g_object_new is used with all properties at once.
  m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "user-content-manager",
                                        content.get(), "settings", settings.get(), "is-controlled-by-automation",
                                        m_automation ? TRUE : FALSE, nullptr));
  g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // Waits for the commit, not the start of a load: a navigation that is refused or fails earlier
  // leaves the current page, and its listeners, in place.
  g_signal_connect(m_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     // A new document has no listeners yet; the old page's are gone with it.
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<App*>(self)->m_listeners.clear();
                   }),
                   this);
  // Emitted when the page's own script closes the view, which ends the window directly without
  // passing through on_delete.
  g_signal_connect(m_view, "close",
                   G_CALLBACK(+[](WebKitWebView*, gpointer self) { static_cast<App*>(self)->destroy_window(); }), this);

  m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(m_window), wc.title.c_str());
  // The icon is used only if its pixel buffer matches its size exactly, at 4 bytes per RGBA pixel:
  // 32 x 32 needs 4096 bytes. The widening to size_t comes first so the product is not computed in
  // a narrower type.
  if (const auto& icon = m_spec.context.default_window_icon;
      icon && icon->width > 0 && icon->height > 0 && icon->rgba.size() == std::size_t{icon->width} * icon->height * 4) {
    GBytes* pixels = g_bytes_new(icon->rgba.data(), icon->rgba.size());
    // The last argument is the row stride, width times 4, so 128 bytes for a 32-pixel row. The
    // pixbuf keeps its own reference to the bytes.
    GPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                                     static_cast<int>(icon->height),
                                                     static_cast<int>(icon->width * 4)));
    g_bytes_unref(pixels);
    gtk_window_set_icon(GTK_WINDOW(m_window), pixbuf.get());
  }
  gtk_window_set_default_size(GTK_WINDOW(m_window), static_cast<int>(wc.width), static_cast<int>(wc.height));
  gtk_window_set_resizable(GTK_WINDOW(m_window), wc.resizable ? TRUE : FALSE);
  if (wc.center) gtk_window_set_position(GTK_WINDOW(m_window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
  // Connected on the window, so both the close button and a synthetic delete event arrive here.
  g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(m_window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<App*>(self)->window_event(WindowEvent::focused);
                     // FALSE lets GTK go on with its own focus handling.
                     return FALSE;
                   }),
                   this);
  g_signal_connect(m_window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<App*>(self)->window_event(WindowEvent::unfocused);
                     return FALSE;
                   }),
                   this);
  // The pointers are cleared before the hook runs, so code called from it does not find a window
  // or view that is being torn down. quit comes last, after the hook has seen the event, and
  // passes on the exit code stored so far.
  g_signal_connect(m_window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<App*>(data);
                     self->m_window = nullptr;
                     self->m_view = nullptr;
                     self->m_listeners.clear();
                     self->window_event(WindowEvent::destroyed);
                     self->quit(self->m_exit_code);
                   }),
                   this);

  std::string url = wc.url;
  while (!url.empty() && url.front() == '/') url.erase(url.begin());
  webkit_web_view_load_uri(m_view, (std::string(detail::k_app_origin) + "/" + url).c_str());
  // A window configured as hidden still loads its page; it is just not shown.
  if (wc.visible) gtk_widget_show_all(m_window);
  return {};
}

// Keeps the view on the application's own pages. Returning TRUE tells WebKit that the decision has
// been made here; FALSE leaves it to WebKit's default.
gboolean App::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A missing URI becomes empty text, which matches neither allowed form and is ignored.
      const std::string_view target = uri ? uri : "";
      if (detail::is_app_origin_uri(target) || target == "about:blank") webkit_policy_decision_use(decision);
      else webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // Requests for a new window, such as a link with target="_blank", are dropped whatever their
    // address.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    default: return FALSE;
  }
}

// Describes the application to the driver, which reports the name and version as browserName and
// browserVersion.
void App::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<App*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->m_spec.context.package_info.name.c_str());
  const auto& v = self->m_spec.context.package_info.version;
  webkit_application_info_set_version(info, v.major, v.minor, v.patch);
  webkit_automation_session_set_application_info(session, info);
  // The session keeps its own reference to the info, so this one is released.
  webkit_application_info_unref(info);
  // The driver asks for a view to control; it gets the existing one instead of a second window.
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer me) -> WebKitWebView* {
                     return static_cast<App*>(me)->m_view;
                   }),
                   self);
  // Ending the session closes the window, and its destroy handler then quits the program.
  g_signal_connect(session, "will-close",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer me) { static_cast<App*>(me)->destroy_window(); }),
                   self);
}

}  // namespace quillet::framework::detail
