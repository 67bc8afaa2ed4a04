// Start benchmark: time from the process's start to the first paint of the embedded page, and the
// memory of the program with its web processes at that moment, for our shell ("shell") and for a
// plain WebKitGTK window serving the same embedded files ("plain"). Prints one line
//   <mode> paint_ms=<n> rss_kib=<n>
// scripts/bench-start runs both modes several times and compares them.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <dirent.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "quillet/config/application.hpp"
#include "quillet/framework/app.hpp"
#include "testing.hpp"

namespace {

double ms_since_start() {
  // The process's start time in clock ticks since boot, against the monotonic-since-boot clock.
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 0; i < 20 && fields >> field; ++i) {
  }
  const double start_s = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return (static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - start_s) * 1000.0;
}

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

/// Resident memory of this process and every process descended from it.
long tree_rss_kib() {
  long total = rss_kib(getpid());
  std::vector<pid_t> parents{getpid()};
  for (std::size_t i = 0; i < parents.size(); ++i) {
    DIR* proc = opendir("/proc");
    if (!proc) break;
    while (dirent* e = readdir(proc)) {
      const pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      std::string state;
      pid_t ppid = 0;
      rest >> state >> ppid;
      if (ppid == parents[i]) {
        parents.push_back(pid);
        total += rss_kib(pid);
      }
    }
    closedir(proc);
  }
  return total;
}

double g_paint_ms = 0;
const char* g_mode = "";

void report(const char* mode) {
  g_paint_ms = ms_since_start();
  g_mode = mode;
  // Let the web processes settle on what the page holds before reading the memory.
  g_timeout_add(
      1000,
      +[](gpointer) -> gboolean {
        std::printf("%s paint_ms=%.0f rss_kib=%ld\n", g_mode, g_paint_ms, tree_rss_kib());
        std::fflush(stdout);
        std::_Exit(0);
      },
      nullptr);
}

int plain(const quillet::config::GeneratedContext& context) {
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 900);
  WebKitWebContext* web = webkit_web_context_get_default();
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web), "quillet");
  webkit_web_context_register_uri_scheme(
      web, "quillet",
      [](WebKitURISchemeRequest* request, gpointer data) {
        const auto& ctx = *static_cast<const quillet::config::GeneratedContext*>(data);
        auto answer = quillet::config::serve_asset(ctx.assets, webkit_uri_scheme_request_get_path(request),
                                                   ctx.config.security.content_security_policy);
        auto* body = new std::vector<std::uint8_t>(std::move(answer.body));
        GBytes* bytes = g_bytes_new_with_free_func(
            body->data(), body->size(), [](gpointer b) { delete static_cast<std::vector<std::uint8_t>*>(b); }, body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                         answer.content_type.c_str());
        g_object_unref(stream);
        g_bytes_unref(bytes);
      },
      const_cast<quillet::config::GeneratedContext*>(&context), nullptr);
  GtkWidget* view = webkit_web_view_new_with_context(web);
  gtk_container_add(GTK_CONTAINER(window), view);
  quillet::framework::testing::watch_first_paint(view, [] { report("plain"); });
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "quillet://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "shell";
  auto context =
      quillet::config::generated_context(quillet::config::EmbeddedAssets(quillet::config::interface_table()));
  if (!context) return 2;
  if (mode == "plain") return plain(*context);
  quillet::framework::AppSpec spec;
  spec.context = std::move(*context);
  spec.setup = [](quillet::framework::AppHandle&) -> quillet::Result<void> {
    quillet::framework::testing::on_first_paint([] { report("shell"); });
    return {};
  };
  return quillet::framework::run_app(std::move(spec));
}
