// The application on GTK 3 + WebKitGTK: one window "main" with one web view, the asset scheme
// serving the embedded interface, the IPC scheme carrying the page's commands, events to the page,
// and the main loop. GTK and WebKit are touched on the main thread only.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "protocol.hpp"
#include "quillet/framework/app.hpp"
#include "quillet/support/runtime.hpp"
#include "quillet/support/user_dirs.hpp"
#include "testing.hpp"

namespace quillet::framework {

namespace {

constexpr std::string_view k_automation_flag = "--automation";
constexpr std::string_view k_main_label = "main";
// The path error of a folder that cannot be resolved (no usable home).
constexpr std::string_view k_unknown_path = "unknown path";

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

void post_to_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

/// Owner-only folder: created when missing, then narrowed to 0700.
Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("unable to create folder " + dir.string() + ": " + ec.message());
  if (::chmod(dir.c_str(), 0700) != 0)
    return fail("unable to protect folder " + dir.string() + ": " + std::strerror(errno));
  return {};
}

std::vector<std::uint8_t> read_all(GInputStream* stream) {
  std::vector<std::uint8_t> out;
  if (!stream) return out;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    const gssize got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (got <= 0) break;
    out.insert(out.end(), buffer, buffer + got);
  }
  return out;
}

void add_cors(SoupMessageHeaders* headers) {
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", std::string(detail::k_app_origin).c_str());
  soup_message_headers_replace(headers, "Access-Control-Allow-Methods", "POST");
  soup_message_headers_replace(
      headers, "Access-Control-Allow-Headers",
      ("Content-Type, " + std::string(detail::k_key_header) + ", " + std::string(detail::k_call_headers_header))
          .c_str());
}

/// Answers `request` with `body`; takes over nothing (the caller keeps its reference).
void finish(WebKitURISchemeRequest* request, guint status, std::string_view content_type,
            std::vector<std::uint8_t> body, SoupMessageHeaders* headers /* transfer full, may be null */) {
  const auto size = static_cast<gint64>(body.size());
  auto* moved = new std::vector<std::uint8_t>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      moved->data(), moved->size(), [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, moved);
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), status, soup_status_get_phrase(status));
  const std::string type(content_type);
  if (!type.empty()) webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  if (headers) {
    // The header set replaces what the response had, so it carries the type as well.
    if (!type.empty()) soup_message_headers_replace(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::vector<std::uint8_t> text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string invalid_args(std::string_view key, std::string_view command, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why);
}

class App;
App* g_app = nullptr;  // the one running application (main thread)

class App final : public AppHandle {
 public:
  explicit App(AppSpec spec) : m_spec(std::move(spec)) {
    m_automation = config::compiled().automation_allowed &&
                   std::ranges::find(m_spec.args, std::string(k_automation_flag)) != m_spec.args.end();
    const auto& id = m_spec.context.config.identifier;
    // Our own resolution rather than GLib's, which takes an empty or relative value as it stands.
    if (auto d = support::xdg_folder("XDG_CONFIG_HOME", ".config")) m_config_dir = *d / id;
    if (auto d = support::xdg_folder("XDG_DATA_HOME", ".local/share")) m_data_dir = *d / id;
    if (auto d = support::xdg_folder("XDG_CACHE_HOME", ".cache")) m_cache_dir = *d / id;
    std::error_code ec;
    m_executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) m_executable.clear();
    // Values are stored before the loop runs, so the set-up hook and every command find them.
    if (m_spec.manage) m_spec.manage(values());
  }

  [[nodiscard]] bool automation() const { return m_automation; }
  void set_key(std::string key) { m_key = std::move(key); }

  int run() {
    post_to_main([this] { on_ready(); });
    gtk_main();
    return m_exit_code;
  }

  // --- AppHandle ---
  [[nodiscard]] const config::GeneratedContext& context() const override { return m_spec.context; }
  asio::any_io_executor executor() override { return runtime().executor(); }
  asio::thread_pool& blocking_pool() override { return runtime().blocking_pool(); }
  void post_to_ui(std::function<void()> fn) override { post_to_main(std::move(fn)); }
  void emit(std::string event, nlohmann::json payload) override {
    post_to_main([this, event = std::move(event), payload = std::move(payload)] { deliver_event(event, payload); });
  }
  void exit(int code) override {
    post_to_main([this, code] { quit(code); });
  }
  void restart() override {
    post_to_main([this] { restart_now(); });
  }
  [[nodiscard]] std::filesystem::path app_config_dir() const override { return m_config_dir; }
  [[nodiscard]] std::filesystem::path app_data_dir() const override { return m_data_dir; }
  [[nodiscard]] std::filesystem::path executable_path() const override { return m_executable; }
  void pick_folder(std::string title, std::function<void(std::optional<std::filesystem::path>)> done) override;

  // --- testing views ---
  [[nodiscard]] GtkWindow* window() const { return m_window ? GTK_WINDOW(m_window) : nullptr; }
  [[nodiscard]] WebKitWebView* view() const { return m_view; }

 private:
  support::Runtime& runtime() {
    std::call_once(m_runtime_once, [this] { m_runtime = std::make_unique<support::Runtime>(); });
    return *m_runtime;
  }

  void fatal(const std::string& text) {
    if (m_spec.fatal) m_spec.fatal(text);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }

  void quit(int code) {
    if (m_quitting) return;
    m_quitting = true;
    m_exit_code = code;
    gtk_main_quit();
  }

  void restart_now() {
    std::vector<std::string> argv_text{m_executable.string()};
    argv_text.insert(argv_text.end(), m_spec.args.begin(), m_spec.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (!m_executable.empty()) ::execv(m_executable.c_str(), argv.data());
    std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
    quit(1);
  }

  void window_event(WindowEvent event) {
    if (m_spec.on_window_event) m_spec.on_window_event(*this, k_main_label, event);
  }

  void on_ready() {
    if (auto created = create_window(); !created) fatal("Failed to setup app: " + created.error().text);
    if (m_spec.setup) {
      if (auto done = m_spec.setup(*this); !done)
        fatal("Failed to setup app: error encountered during setup hook: " + done.error().text);
    }
  }

  Result<void> create_window();
  void handle_asset(WebKitURISchemeRequest* request);
  void handle_ipc(WebKitURISchemeRequest* request);
  void route(CommandCall call);
  void plugin_command(CommandCall call);
  void deliver_event(const std::string& event, const nlohmann::json& payload);
  void destroy_window() {
    if (m_window) gtk_widget_destroy(m_window);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);

  AppSpec m_spec;
  bool m_automation = false;
  std::string m_key;
  std::filesystem::path m_config_dir, m_data_dir, m_cache_dir, m_executable;
  std::once_flag m_runtime_once;
  std::unique_ptr<support::Runtime> m_runtime;
  GtkWidget* m_window = nullptr;
  WebKitWebView* m_view = nullptr;
  WebKitWebContext* m_context = nullptr;
  detail::EventListeners m_listeners;
  int m_exit_code = 0;
  bool m_quitting = false;
};

Result<void> App::create_window() {
  const auto& windows = m_spec.context.config.windows;
  const auto it = std::ranges::find_if(windows, [](const config::WindowConfig& w) { return w.label == k_main_label; });
  if (it == windows.end()) return fail("the configuration has no window \"main\"");
  const config::WindowConfig& wc = *it;
  if (m_data_dir.empty()) return fail(std::string(k_unknown_path));

  const auto web_data = m_data_dir / "webview";
  if (auto made = ensure_private_dir(m_data_dir); !made) return made;
  if (auto made = ensure_private_dir(web_data); !made) return made;
  std::string web_cache = (m_cache_dir.empty() ? m_data_dir / "webview-cache" : m_cache_dir / "webview").string();

  GPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", web_data.c_str(), "base-cache-directory", web_cache.c_str(), nullptr));
  m_context = webkit_web_context_new_with_website_data_manager(data.get());

  auto* security = webkit_web_context_get_security_manager(m_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(detail::k_asset_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(detail::k_asset_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(detail::k_ipc_scheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(detail::k_ipc_scheme).c_str());
  webkit_web_context_register_uri_scheme(
      m_context, std::string(detail::k_asset_scheme).c_str(),
      [](WebKitURISchemeRequest* r, gpointer self) { static_cast<App*>(self)->handle_asset(r); }, this, nullptr);
  webkit_web_context_register_uri_scheme(
      m_context, std::string(detail::k_ipc_scheme).c_str(),
      [](WebKitURISchemeRequest* r, gpointer self) { static_cast<App*>(self)->handle_ipc(r); }, this, nullptr);

  if (m_automation) {
    webkit_web_context_set_automation_allowed(m_context, TRUE);
    g_signal_connect(m_context, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  GPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const std::string allow = std::string(detail::k_app_origin) + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  const auto script_text = detail::page_script(m_key);
  WebKitUserScript* script = webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);

  GPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
#ifdef NDEBUG
  const bool devtools = false;
#else
  const bool devtools = wc.devtools.value_or(true);
#endif
  webkit_settings_set_enable_developer_extras(settings.get(), devtools ? TRUE : FALSE);

  m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "user-content-manager",
                                        content.get(), "settings", settings.get(), "is-controlled-by-automation",
                                        m_automation ? TRUE : FALSE, nullptr));
  g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(m_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     // A new document has no listeners yet; the old page's are gone with it.
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<App*>(self)->m_listeners.clear();
                   }),
                   this);
  g_signal_connect(m_view, "close",
                   G_CALLBACK(+[](WebKitWebView*, gpointer self) { static_cast<App*>(self)->destroy_window(); }), this);

  m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(m_window), wc.title.c_str());
  if (const auto& icon = m_spec.context.default_window_icon;
      icon && icon->width > 0 && icon->height > 0 && icon->rgba.size() == std::size_t{icon->width} * icon->height * 4) {
    GBytes* pixels = g_bytes_new(icon->rgba.data(), icon->rgba.size());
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
  g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(m_window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<App*>(self)->window_event(WindowEvent::focused);
                     return FALSE;
                   }),
                   this);
  g_signal_connect(m_window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     static_cast<App*>(self)->window_event(WindowEvent::unfocused);
                     return FALSE;
                   }),
                   this);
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
  if (wc.visible) gtk_widget_show_all(m_window);
  return {};
}

gboolean App::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<App*>(data);
  self->window_event(WindowEvent::close_requested);
  const std::string close_event(detail::k_close_requested_event);
  if (!self->m_listeners.has(close_event)) return FALSE;  // nobody asks to keep it: close
  // The page decides: it destroys the window itself unless a listener keeps it open.
  self->deliver_event(close_event, nullptr);
  return TRUE;
}

gboolean App::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const std::string_view target = uri ? uri : "";
      if (detail::is_app_origin_uri(target) || target == "about:blank") webkit_policy_decision_use(decision);
      else webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    default: return FALSE;
  }
}

void App::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<App*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->m_spec.context.package_info.name.c_str());
  const auto& v = self->m_spec.context.package_info.version;
  webkit_application_info_set_version(info, v.major, v.minor, v.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer me) -> WebKitWebView* {
                     return static_cast<App*>(me)->m_view;
                   }),
                   self);
  g_signal_connect(session, "will-close",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer me) { static_cast<App*>(me)->destroy_window(); }),
                   self);
}

void App::handle_asset(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !detail::is_app_origin_uri(uri)) {
    finish(request, 404, "text/plain", {}, nullptr);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  const auto& csp = m_spec.context.config.security.content_security_policy;
  std::optional<std::string_view> policy;
  if (!csp.empty()) policy = csp;
  auto answer = config::serve_asset(m_spec.context.assets, path ? path : "/", policy);
  SoupMessageHeaders* headers = nullptr;
  if (answer.content_security_policy) {
    headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Security-Policy", answer.content_security_policy->c_str());
  }
  finish(request, static_cast<guint>(answer.status), answer.content_type, std::move(answer.body), headers);
}

void App::handle_ipc(WebKitURISchemeRequest* request) {
  auto refuse = [request](guint status, std::string_view text) {
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    add_cors(headers);
    finish(request, status, "application/json", text_bytes(nlohmann::json(std::string(text)).dump()), headers);
  };
  const char* method_text = webkit_uri_scheme_request_get_http_method(request);
  const std::string_view method = method_text ? method_text : "GET";
  SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
  const auto header = [in](std::string_view name) -> std::optional<std::string_view> {
    if (!in) return std::nullopt;
    const char* v = soup_message_headers_get_one(in, std::string(name).c_str());
    return v ? std::optional<std::string_view>(v) : std::nullopt;
  };

  // Only our own view showing one of our own pages may call, and only with this process's key.
  WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
  const char* page = from ? webkit_web_view_get_uri(from) : nullptr;
  const auto origin = header("Origin");
  if (from != m_view || !page || !detail::is_app_origin_uri(page) || (origin && *origin != detail::k_app_origin)) {
    refuse(403, "IPC refused for this page");
    return;
  }
  if (method == "OPTIONS") {
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    add_cors(headers);
    finish(request, 204, "", {}, headers);
    return;
  }
  if (method != "POST") {
    refuse(405, "IPC requests must be POST");
    return;
  }
  const auto key = header(detail::k_key_header);
  if (!key || !detail::keys_equal(*key, m_key)) {
    refuse(403, detail::k_invalid_key);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto name = detail::command_from_path(path ? path : "");
  if (!name) {
    refuse(400, name.error().text);
    return;
  }
  auto call_headers = detail::parse_call_headers(header(detail::k_call_headers_header));
  if (!call_headers) {
    refuse(400, call_headers.error().text);
    return;
  }
  GPtr<GInputStream> body_stream(webkit_uri_scheme_request_get_http_body(request));
  auto body = read_all(body_stream.get());
  const auto type = header("Content-Type").value_or("");
  Payload payload;
  if (type.starts_with("application/octet-stream")) {
    payload = std::move(body);
  } else {
    auto args = detail::parse_json_arguments(body);
    if (!args) {
      refuse(400, args.error().text);
      return;
    }
    payload = std::move(*args);
  }

  g_object_ref(request);
  auto sink = [request](bool ok, Answer answer) {
    auto send = [request, ok, answer = std::move(answer)]() mutable {
      auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      add_cors(headers);
      if (auto* bytes = std::get_if<Bytes>(&answer)) {
        finish(request, ok ? 200 : 400, "application/octet-stream", std::move(*bytes), headers);
      } else {
        finish(request, ok ? 200 : 400, "application/json", answer_body(answer), headers);
      }
      g_object_unref(request);
    };
    if (on_main_thread()) send();
    else post_to_main(std::move(send));
  };
  route(CommandCall{std::move(*name), std::move(payload), std::move(*call_headers), std::string(k_main_label),
                    std::string(detail::k_app_origin), this, Reply(std::move(sink))});
}

void App::route(CommandCall call) {
  try {
    if (call.name.starts_with("plugin:")) {
      const config::CommandOrigin origin{call.window_label, detail::is_app_origin_uri(call.origin)};
      auto granted =
          m_spec.authorize ? m_spec.authorize(call.name, origin) : config::authorize_plugin_command(call.name, origin);
      if (!granted) {
        call.reply.reject(granted.error().text);
        return;
      }
      plugin_command(std::move(call));
      return;
    }
    if (!detail::is_app_origin_uri(call.origin)) {
      call.reply.reject("Command " + call.name + " not allowed by ACL");
      return;
    }
    if (!m_spec.invoke_handler) {
      call.reply.reject("Command " + call.name + " not found");
      return;
    }
    m_spec.invoke_handler(std::move(call));
  } catch (...) {
    // The call, and so its reply, was destroyed on the way out: the page gets the dropped text.
  }
}

void App::plugin_command(CommandCall call) {
  const auto bar = call.name.find('|');
  const std::string command = bar == std::string::npos ? "" : call.name.substr(bar + 1);
  const auto* args = std::get_if<nlohmann::json>(&call.payload);
  const auto string_arg = [&](const char* key) -> Result<std::string> {
    if (!args || !args->is_object() || !args->contains(key))
      return fail("command " + command + " missing required key " + key);
    if (!(*args)[key].is_string()) return fail(invalid_args(key, command, "expected a string"));
    return (*args)[key].get<std::string>();
  };
  const auto number_arg = [&](const char* key) -> Result<std::uint64_t> {
    if (!args || !args->is_object() || !args->contains(key))
      return fail("command " + command + " missing required key " + key);
    if (!(*args)[key].is_number_unsigned()) return fail(invalid_args(key, command, "expected a non-negative integer"));
    return (*args)[key].get<std::uint64_t>();
  };

  if (call.name == "plugin:event|listen") {
    auto event = string_arg("event");
    auto handler = number_arg("handler");
    if (!event) return call.reply.reject(event.error().text);
    if (!handler) return call.reply.reject(handler.error().text);
    call.reply.resolve(Json(m_listeners.listen(*event, *handler)));
  } else if (call.name == "plugin:event|unlisten") {
    auto event = string_arg("event");
    auto id = number_arg("eventId");
    if (!event) return call.reply.reject(event.error().text);
    if (!id) return call.reply.reject(id.error().text);
    m_listeners.unlisten(*event, *id);
    call.reply.resolve(Json(nullptr));
  } else if (call.name == "plugin:event|emit") {
    auto event = string_arg("event");
    if (!event) return call.reply.reject(event.error().text);
    const auto payload = args->value("payload", nlohmann::json(nullptr));
    call.reply.resolve(Json(nullptr));
    deliver_event(*event, payload);
  } else if (call.name == "plugin:window|destroy") {
    call.reply.resolve(Json(nullptr));
    // After the answer has gone out, so that the page's call settles first.
    post_to_main([this] { destroy_window(); });
  } else {
    call.reply.reject("Command " + call.name + " not found");
  }
}

void App::deliver_event(const std::string& event, const nlohmann::json& payload) {
  if (!m_view) return;
  const auto listeners = m_listeners.of(event);
  if (listeners.empty()) return;
  const auto script = detail::event_delivery_script(event, listeners, payload);
  webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void App::pick_folder(std::string title, std::function<void(std::optional<std::filesystem::path>)> done) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title.c_str(), window(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  auto* callback = new std::function<void(std::optional<std::filesystem::path>)>(std::move(done));
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* cb = static_cast<std::function<void(std::optional<std::filesystem::path>)>*>(data);
        std::optional<std::filesystem::path> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
          if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = std::filesystem::path(name);
            g_free(name);
          }
        }
        auto fn = std::move(*cb);
        g_object_unref(dialog);
        if (fn) fn(std::move(chosen));
      }),
      callback,
      [](gpointer data, GClosure*) {
        delete static_cast<std::function<void(std::optional<std::filesystem::path>)>*>(data);
      },
      G_CONNECT_DEFAULT);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

int run_app(AppSpec spec) {
  // A copy: `spec` itself is moved into the application below.
  auto fatal = [report = spec.fatal](const std::string& text) {
    if (report) report(text);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(101);
  };
  auto app = std::make_unique<App>(std::move(spec));
  if (!app->automation()) {
    // With either set, WebKit would let any local user attach an inspector to the page.
    ::unsetenv("WEBKIT_INSPECTOR_SERVER");
    ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
  try {
    app->set_key(detail::new_invoke_key());
  } catch (const std::exception& e) {
    fatal(std::string("error while running Quillet: ") + e.what());
  }
  // The window keeps its storage in the data folder: without a usable home it cannot be made, and
  // that is said before the display is even opened.
  if (app->app_data_dir().empty()) fatal("Failed to setup app: " + std::string(k_unknown_path));
  // The window's WM_CLASS (both parts) is the package name, which the desktop entry's
  // StartupWMClass names.
  g_set_prgname(std::string(app->context().package_info.package_name).c_str());
  gdk_set_program_class(std::string(app->context().package_info.package_name).c_str());
  g_set_application_name(app->context().config.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) fatal("error while running Quillet: unable to open the display");
  g_app = app.get();
  const int code = app->run();
  g_app = nullptr;
  // The application (its runtime, shared values and pools) is left to the process's end: tasks
  // may still be running, and nothing of ours needs tearing down.
  (void)app.release();
  return code;
}

namespace testing {

std::optional<WindowInfo> main_window_info() {
  if (!g_app || !g_app->window()) return std::nullopt;
  GtkWindow* w = g_app->window();
  WindowInfo info;
  info.title = gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
  gtk_window_get_size(w, &info.width, &info.height);
  info.resizable = gtk_window_get_resizable(w) != FALSE;
  return info;
}

void watch_first_paint(void* web_view, std::function<void()> painted) {
  auto* view = WEBKIT_WEB_VIEW(web_view);
  auto* done = new std::function<void()>(std::move(painted));
  g_signal_connect_data(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                          if (event != WEBKIT_LOAD_FINISHED) return;
                          g_signal_handlers_disconnect_matched(v, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, data);
                          g_signal_connect_after(v, "draw",
                                                 G_CALLBACK(+[](GtkWidget* w, cairo_t*, gpointer fn) -> gboolean {
                                                   g_signal_handlers_disconnect_matched(w, G_SIGNAL_MATCH_DATA, 0, 0,
                                                                                        nullptr, nullptr, fn);
                                                   auto* callback = static_cast<std::function<void()>*>(fn);
                                                   post_to_main([callback] {
                                                     (*callback)();
                                                     delete callback;
                                                   });
                                                   return FALSE;
                                                 }),
                                                 data);
                          gtk_widget_queue_draw(GTK_WIDGET(v));
                        }),
                        done, nullptr, G_CONNECT_DEFAULT);
}

void on_first_paint(std::function<void()> painted) {
  if (g_app && g_app->view()) watch_first_paint(g_app->view(), std::move(painted));
}

bool answer_folder_picker(const std::optional<std::filesystem::path>& folder) {
  GtkWidget* dialog = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* at = windows; at; at = at->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(at->data) && gtk_widget_get_visible(GTK_WIDGET(at->data)))
      dialog = GTK_WIDGET(at->data);
  g_list_free(windows);
  if (!dialog) return false;
  if (folder) {
    // The chooser loads the folder asynchronously; accepting before it has would choose nothing.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder->c_str());
    for (int i = 0; i < 200; ++i) {
      while (gtk_events_pending()) gtk_main_iteration();
      gchar* now = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      const bool there = now && *folder == now;
      g_free(now);
      if (there) break;
      g_usleep(10 * 1000);
    }
  }
  gtk_dialog_response(GTK_DIALOG(dialog), folder ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
  return true;
}

void request_main_window_close() {
  if (!g_app || !g_app->window()) return;
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(g_app->window()))));
  event->any.send_event = TRUE;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

}  // namespace testing

}  // namespace quillet::framework
