#include "quillet/app/setup.hpp"

#include <sys/stat.h>

#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <asio/post.hpp>

#include "quillet/common/atomic_write.hpp"
#include "quillet/common/panic.hpp"
#include "quillet/config/application.hpp"
#include "quillet/http_bridge/clients.hpp"
#include "quillet/portal/registry.hpp"
#include "quillet/portal/stale_cleanup.hpp"
#include "quillet/save_folder/state.hpp"
#include "quillet/update/commands.hpp"

namespace quillet::app {
namespace {

constexpr const char* k_unknown_path = "unknown path";

std::string base_url(std::string_view key) { return std::string(config::service_base_url(key).value_or("")); }

// The data folder normally exists already (the web view keeps its storage there).
void ensure_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::create_directories(folder, ec)) chmod(folder.c_str(), 0700);
}

// Starts the clean-up only in the instance that holds the lock; a second instance must leave the
// first one's live runs alone. Without the lock nothing is cleared.
void start_cleanup_if_ours(framework::AppHandle& app, portal::PortalRegistry& registry,
                           const std::filesystem::path& data_dir) {
  ensure_private_folder(data_dir);
  auto lock = portal::InstanceLock::try_take(data_dir / instance_lock_name);
  if (!lock || !*lock) return;
  registry.instance_lock = std::move(**lock);

  const std::filesystem::path runs_dir = registry.config->runs_dir;
  std::error_code ec;
  if (std::filesystem::symlink_status(runs_dir, ec).type() == std::filesystem::file_type::not_found) return;
  registry.cleanup_task.put(
      portal::start_blocking_job(app.blocking_pool(), [runs_dir] { portal::run_stale_run_cleanup(runs_dir); }));
}

}  // namespace

Result<void> setup(framework::AppHandle& app) {
  // Detached: the rest of the set-up follows at once.
  if (config::updater_configured(app.context().config)) update::spawn_periodic_update_check(app);

  const std::filesystem::path config_dir = app.app_config_dir();
  if (config_dir.empty()) return fail(k_unknown_path);
  app.values().manage(save_folder::load_save_folder_state(config_dir));
  // What interrupted writes of our own files left behind, off the main thread.
  asio::post(app.blocking_pool(), [config_dir] {
    common::remove_stale_temporaries(config_dir, save_folder::store_file_name);
    common::remove_stale_app_home_temporaries();
  });

  const std::filesystem::path data_dir = app.app_data_dir();
  if (data_dir.empty()) return fail(k_unknown_path);

  auto portal_config = std::make_shared<portal::PortalConfig>();
  portal_config->tovane_base_url = base_url("tovane");
  portal_config->account_base_url = base_url("accountd");
  portal_config->runtime_path = portal::runtime_path_beside(app.executable_path());
  portal_config->runs_dir = data_dir / portal::runs_dir_name;
  portal_config->expected_issuer = portal_config->account_base_url;

  auto portal_client = http_bridge::make_portal_http_client();
  if (!portal_client) common::fatal("HTTP client: " + portal_client.error().text);

  auto registry = std::make_shared<portal::PortalRegistry>(std::move(portal_config), std::move(*portal_client));
  // Every portal run's runtime is cleaned up on the program's blocking pool.
  registry->run_settings.blocking_pool = &app.blocking_pool();
  start_cleanup_if_ours(app, *registry, data_dir);
  app.values().manage(std::move(registry));
  return {};
}

}  // namespace quillet::app
