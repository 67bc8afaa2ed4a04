// The command authority: the one capability of the program resolved against the plugin
// manifests, and the decision that the framework asks for every "plugin:" command of a page.
#include "quillet/config/command_authority.hpp"

#include <fnmatch.h>

#include <set>
#include <string>
#include <utility>

namespace quillet::config {
namespace {

constexpr std::string_view k_plugin_prefix = "plugin:";
constexpr std::string_view k_core_prefix = "core:";

// The capability: what the window "main" may call from the app's own pages.
constexpr std::string_view k_capability_window = "main";
constexpr std::string_view k_capability_permissions[] = {"core:default", "core:window:allow-destroy"};

std::string command_key(std::string_view plugin, std::string_view command) {
  if (plugin.starts_with(k_core_prefix)) plugin.remove_prefix(k_core_prefix.size());
  std::string key(k_plugin_prefix);
  key.append(plugin).append("|").append(command);
  return key;
}

ResolvedCommandEntry capability_entry() {
  ResolvedCommandEntry entry;
  entry.window_patterns.emplace_back(std::string(k_capability_window));
  entry.origin = EntryOrigin{true, {}};
  return entry;
}

// Walks a reference down to its permissions. A set reached twice is walked once, so a cycle in
// the data cannot loop; a reference to nothing contributes nothing.
class Expander {
 public:
  Expander(const PluginManifestTable& manifests, CommandAuthority& out) : m_manifests(manifests), m_out(out) {}

  void expand(std::string_view reference) {
    auto ref = split_reference(reference);
    if (!ref) return;
    expand_in(ref->plugin, ref->identifier);
  }

 private:
  void expand_in(std::string_view plugin, std::string_view identifier) {
    auto it = m_manifests.find(plugin);
    if (it == m_manifests.end()) return;
    const PluginManifest& manifest = it->second;
    if (const PermissionSetRecord* set = manifest.find_set(identifier)) {
      if (!m_walked.emplace(std::string(plugin), std::string(identifier)).second) return;
      for (const std::string& member : set->members) {
        if (member.find(':') == std::string::npos) {
          expand_in(plugin, member);
        } else {
          expand(member);
        }
      }
      return;
    }
    if (const PermissionRecord* permission = manifest.find_permission(identifier)) {
      for (const std::string& c : permission->allowed_commands) {
        m_out.allowed[command_key(plugin, c)].push_back(capability_entry());
      }
      for (const std::string& c : permission->denied_commands) {
        m_out.denied[command_key(plugin, c)].push_back(capability_entry());
      }
    }
  }

  const PluginManifestTable& m_manifests;
  CommandAuthority& m_out;
  std::set<std::pair<std::string, std::string>> m_walked;
};

bool origin_matches(const EntryOrigin& origin, const CallSite& site) {
  if (origin.local) return site.local;
  return !site.local && LabelPattern(origin.remote_url_pattern).matches(site.url);
}

bool labels_match(const ResolvedCommandEntry& entry, const CallSite& site) {
  for (const LabelPattern& p : entry.webview_patterns) {
    if (p.matches(site.webview_label)) return true;
  }
  for (const LabelPattern& p : entry.window_patterns) {
    if (p.matches(site.window_label)) return true;
  }
  return false;
}

}  // namespace

bool LabelPattern::matches(std::string_view label) const {
  const std::string text(label);
  if (text.find('\0') != std::string::npos) return false;
  return fnmatch(m_pattern.c_str(), text.c_str(), 0) == 0;
}

std::vector<const ResolvedCommandEntry*> CommandAuthority::decide(std::string_view key, const CallSite& site) const {
  if (auto d = denied.find(key); d != denied.end()) {
    for (const ResolvedCommandEntry& entry : d->second) {
      if (origin_matches(entry.origin, site)) return {};
    }
  }
  std::vector<const ResolvedCommandEntry*> kept;
  auto a = allowed.find(key);
  if (a == allowed.end()) return kept;
  for (const ResolvedCommandEntry& entry : a->second) {
    if (origin_matches(entry.origin, site) && labels_match(entry, site)) kept.push_back(&entry);
  }
  return kept;
}

CommandAuthority resolve_command_authority(PluginManifestTable manifests) {
  CommandAuthority authority;
  Expander expander(manifests, authority);
  for (std::string_view reference : k_capability_permissions) expander.expand(reference);
  authority.manifests = std::move(manifests);
  // No manifest describes the app's own commands, so they are never looked up here.
  authority.gates_app_commands = false;
  return authority;
}

const CommandAuthority& command_authority() {
  static const CommandAuthority authority = resolve_command_authority(build_plugin_manifests());
  return authority;
}

std::string not_allowed_text(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

Result<void> authorize_plugin_command(std::string_view name, const CommandOrigin& origin) {
  // Our one window carries one web view under the same label.
  const CallSite site{origin.window_label, origin.window_label, origin.app_origin, {}};
  if (command_authority().decide(name, site).empty()) return fail(not_allowed_text(name));
  return {};
}

}  // namespace quillet::config
