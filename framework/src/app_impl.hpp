#pragma once
// The running application, shared by the framework's sources: app.cpp (life cycle and run loop),
// window.cpp (the window and its view), schemes.cpp (the asset and IPC schemes), page_script.cpp
// (the page script and the invoke key), commands.cpp (command routing, plugin commands, dialogs)
// and events.cpp (events to the page). GTK and WebKit are touched on the main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>

#include "protocol.hpp"
#include "quillet/framework/app.hpp"
#include "quillet/support/runtime.hpp"
#include "quillet/support/user_dirs.hpp"

namespace quillet::framework::detail {

inline constexpr std::string_view k_automation_flag = "--automation";
inline constexpr std::string_view k_main_label = "main";
// The path error of a folder that cannot be resolved (no usable home).
inline constexpr std::string_view k_unknown_path = "unknown path";

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

/// True on the thread that runs the GTK main loop.
[[nodiscard]] bool on_main_thread();
/// Runs `fn` on the main loop (from any thread).
void post_to_main(std::function<void()> fn);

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

  void fatal(const std::string& text, std::source_location where = std::source_location::current()) {
    if (m_spec.fatal) m_spec.fatal(text, where);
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
  [[nodiscard]] GPtr<WebKitUserContentManager> content_with_page_script() const;
  void handle_asset(WebKitURISchemeRequest* request);
  void handle_ipc(WebKitURISchemeRequest* request);
  void route(CommandCall call);
  void plugin_command(CommandCall call);
  void event_command(CommandCall call);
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

/// The one running application (main thread), or null outside run_app.
extern App* g_app;

}  // namespace quillet::framework::detail
