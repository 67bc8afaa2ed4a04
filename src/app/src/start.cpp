/*
 * Takes the program from its command-line arguments to the running framework and ends the process
 * with the framework's status. `run_with` first cleans the environment and installs the panic
 * report, then has the configuration built on a thread of its own, checks its identifier and
 * gathers what the framework needs in one `AppSpec`. The environment must be changed before the
 * first thread starts, and the context must be read before it is moved into the spec. Hooks given
 * by the caller replace the set-up and the dispatcher.
 */
#include "quillet/app/start.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quillet/app/crypto_provider.hpp"
#include "quillet/app/dispatcher.hpp"
#include "quillet/app/setup.hpp"
#include "quillet/common/panic.hpp"
#include "quillet/config/application.hpp"
#include "quillet/config/embedded_assets.hpp"
#include "quillet/http_bridge/clients.hpp"
#include "quillet/support/task.hpp"
#include "quillet/update/commands.hpp"
#include "quillet/update/pending_update.hpp"

namespace quillet::app {

namespace {

constexpr std::size_t k_config_stack = 8 * 1024 * 1024;
constexpr const char* k_config_thread_name = "quillet-config";

// Lives on the stack of the waiting thread. The builder writes it and the waiter reads it only
// after the join, so it needs no lock.
struct ConfigBuild {
  std::optional<config::GeneratedContext> context;
  bool panicked = false;
};

// An exception must not leave a pthread start function, so each one ends here as the `panicked`
// flag. The result travels through `data`; the return value goes unused.
void* build_configuration(void* data) {
  auto* out = static_cast<ConfigBuild*>(data);
  try {
    auto context = config::generated_context(config::EmbeddedAssets(config::interface_table()));
    if (!context) throw std::runtime_error("generated configuration: " + context.error().text);
    out->context = std::move(*context);
  } catch (...) {
    // Reported here, on the thread that panicked; the main thread only says that it did.
    common::report_panic(std::current_exception());
    out->panicked = true;
  }
  return nullptr;
}

/// Runs the configuration build on a named thread with an 8 MiB stack and waits for it.
config::GeneratedContext generated_context_on_own_thread() {
  ConfigBuild build;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The pthread calls return their error number instead of setting `errno`. `rc` keeps the first
  // failure, and a refused stack size skips the creation.
  int rc = pthread_attr_setstacksize(&attr, k_config_stack);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, build_configuration, &build);
  pthread_attr_destroy(&attr);
  if (rc != 0) common::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_setname_np(thread, k_config_thread_name);
  pthread_join(thread, nullptr);
  if (build.panicked || !build.context) {
    std::fputs("the generated configuration panicked during its creation\n", stderr);
    std::fflush(stderr);
    std::_Exit(common::k_panic_exit_status);
  }
  return std::move(*build.context);
}

// Before any thread or library: the environment is changed only while nothing else reads it.
void remove_unusable_folder_variables() {
  const auto apply = [](std::string_view name) {
    const std::string key(name);
    const char* value = std::getenv(key.c_str());
    if (value == nullptr) return;
    // `kept` is a string of its own, so it stays valid while `setenv` replaces the value it was
    // taken from.
    const auto kept = usable_folder_value(name, value);
    if (!kept) {
      ::unsetenv(key.c_str());
    } else if (*kept != value) {
      ::setenv(key.c_str(), kept->c_str(), 1);
    }
  };
  for (std::string_view name : k_folder_variables) apply(name);
  for (std::string_view name : k_folder_list_variables) apply(name);
}

}  // namespace

// A plain folder variable is kept whole or dropped, while a list loses only its unusable entries.
// As a list, `/a::b:/c` becomes `/a:/c`; one without an absolute entry counts as unset.
std::optional<std::string> usable_folder_value(std::string_view name, std::string_view value) {
  const bool list =
      std::find(k_folder_list_variables.begin(), k_folder_list_variables.end(), name) != k_folder_list_variables.end();
  if (!list) return !value.empty() && value.front() == '/' ? std::optional<std::string>(value) : std::nullopt;
  std::string kept;
  // `<=` admits one last empty entry after a trailing colon: for `/a:` the second pass starts at
  // 3, the size, and the next start, 4, ends the loop.
  for (std::size_t start = 0; start <= value.size();) {
    const std::size_t end = std::min(value.find(':', start), value.size());
    const std::string_view entry = value.substr(start, end - start);
    if (!entry.empty() && entry.front() == '/') {
      if (!kept.empty()) kept.push_back(':');
      kept.append(entry);
    }
    start = end + 1;
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

void run(int argc, char** argv) { run_with(argc, argv, {}); }

void run_with(int argc, char** argv, StartHooks hooks) {
  // An empty or relative HOME or XDG folder is as good as none (Mesa, for one, would make its cache
  // below the working folder): gone before GTK and WebKit start.
  remove_unusable_folder_variables();
  common::install_panic_report();
  support::set_panic_observer(&common::report_panic);

  auto context = generated_context_on_own_thread();

  // Unconditional: a test configuration must never run as the product.
  if (config::is_test_identifier(context.config.identifier))
    common::fatal("assertion failed: the identifier \"" + context.config.identifier +
                  "\" is a test configuration; build the Quillet Test edition with its own configuration file");

  const bool updater = config::updater_configured(context.config);

  install_crypto_provider();
  auto client = http_bridge::make_api_http_client();
  if (!client) common::fatal("API HTTP client: " + client.error().text);
  auto api_client = std::make_shared<http_bridge::ApiHttpClient>(std::move(*client));
  auto pending = std::make_shared<update::PendingUpdate>(updater);

  framework::AppSpec spec;
  spec.context = std::move(context);
  // Skips the program name; with `argc` at 0 the range is empty.
  spec.args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
  spec.manage = [api_client, pending](framework::SharedValues& values) {
    values.manage(api_client);
    values.manage(pending);
  };
  spec.setup = hooks.setup ? std::move(hooks.setup) : std::function<Result<void>(framework::AppHandle&)>(setup);
  spec.on_window_event = [](framework::AppHandle& app, std::string_view, framework::WindowEvent event) {
    update::on_window_event(app, event);
  };
  spec.invoke_handler =
      hooks.dispatch ? std::move(hooks.dispatch) : std::function<void(framework::CommandCall)>(dispatch);
  spec.fatal = [](std::string_view text, std::source_location where) { common::fatal(text, where); };

  const int status = framework::run_app(std::move(spec));
  // `_Exit` need not flush stdio buffers, so whatever they still hold has to go out first.
  std::fflush(nullptr);
  // Tasks may still run on the runtime's threads; nothing of ours needs tearing down.
  std::_Exit(status);
}

}  // namespace quillet::app
