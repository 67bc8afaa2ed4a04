// The application's life cycle: the run loop, exit and restart, set-up and fatal start-up errors.
#include <unistd.h>

#include "app_impl.hpp"

namespace quillet::framework {

namespace detail {

App* g_app = nullptr;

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

}  // namespace detail

int run_app(AppSpec spec) {
  // A copy: `spec` itself is moved into the application below.
  // Each call names its own place: the line says which step of the start failed.
  auto fatal = [report = spec.fatal](const std::string& text,
                                     std::source_location where = std::source_location::current()) {
    if (report) report(text, where);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(101);
  };
  auto app = std::make_unique<detail::App>(std::move(spec));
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
  if (app->app_data_dir().empty()) fatal("Failed to setup app: " + std::string(detail::k_unknown_path));
  // The window's WM_CLASS (both parts) is the package name, which the desktop entry's
  // StartupWMClass names.
  g_set_prgname(std::string(app->context().package_info.package_name).c_str());
  gdk_set_program_class(std::string(app->context().package_info.package_name).c_str());
  g_set_application_name(app->context().config.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) fatal("error while running Quillet: unable to open the display");
  detail::g_app = app.get();
  const int code = app->run();
  detail::g_app = nullptr;
  // The application (its runtime, shared values and pools) is left to the process's end: tasks
  // may still be running, and nothing of ours needs tearing down.
  (void)app.release();
  return code;
}

}  // namespace quillet::framework
