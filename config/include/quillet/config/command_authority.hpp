#pragma once
// The framework's plugin commands that the page may call, and the decision for one call.
//
// The permission manifests of the plugins are the vocabulary; the one capability of the program
// (the window "main", the app's own pages, the core default permissions plus "allow-destroy" of
// the window plugin) is resolved from them into the table of admitted commands. Both are built
// once per process and never change afterwards.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillet/support/result.hpp"

namespace quillet::config {

/// Where a call comes from.
struct CommandOrigin {
  std::string_view window_label;  ///< "main" for the one window
  bool app_origin = false;        ///< true for the application's own pages (not a remote URL)
};

/// Decides a "plugin:<plugin>|<command>" call: success when the table admits it for this origin,
/// otherwise "Command {} not allowed by ACL" with the whole name as sent. Every admitted command
/// belongs to a core plugin of the framework, which then runs it or answers "Command {} not
/// found". Any thread.
[[nodiscard]] Result<void> authorize_plugin_command(std::string_view name, const CommandOrigin& origin);

/// The failure text of a refused plugin command; `name` is the whole name as sent.
[[nodiscard]] std::string not_allowed_text(std::string_view name);

// --- Permission manifests ---------------------------------------------------------------------

/// Allowed and denied values of a scope; absent lists are distinct from empty ones.
struct ScopeRecord {
  std::optional<std::vector<nlohmann::json>> allow;
  std::optional<std::vector<nlohmann::json>> deny;
};

/// One permission: every permission here names exactly one command, allowed or denied.
struct PermissionRecord {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  ScopeRecord scope;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;
};

/// A set of permissions: members are identifiers of the set's own plugin, or qualified
/// references "<plugin>:<identifier>" into another manifest.
struct PermissionSetRecord {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};

/// One plugin's manifest.
struct PluginManifest {
  std::optional<PermissionSetRecord> default_set;
  std::map<std::string, PermissionRecord> permissions;    ///< by identifier, byte order
  std::map<std::string, PermissionSetRecord> named_sets;  ///< empty in every manifest here
  std::optional<nlohmann::json> global_scope_schema;      ///< absent in every manifest here

  /// The default set for "default", else a named set; nothing when absent.
  [[nodiscard]] const PermissionSetRecord* find_set(std::string_view identifier) const;
  [[nodiscard]] const PermissionRecord* find_permission(std::string_view identifier) const;
};

/// Plugin name to manifest, in byte order of the names.
using PluginManifestTable = std::map<std::string, PluginManifest, std::less<>>;

/// Builds the twelve manifests. Callable from any thread.
[[nodiscard]] PluginManifestTable build_plugin_manifests();

/// A reference split at its last colon: "core:window:default" is {"core:window", "default"}.
/// Nothing when the reference holds no colon.
struct PermissionReference {
  std::string_view plugin;
  std::string_view identifier;
};
[[nodiscard]] std::optional<PermissionReference> split_reference(std::string_view reference);

// --- Resolved command table ---------------------------------------------------------------------

/// A shell-style wildcard pattern over a window or web-view label ('*', '?', '[...]').
class LabelPattern {
 public:
  explicit LabelPattern(std::string pattern) : m_pattern(std::move(pattern)) {}
  [[nodiscard]] bool matches(std::string_view label) const;
  [[nodiscard]] const std::string& text() const { return m_pattern; }

 private:
  std::string m_pattern;
};

/// Which pages may call: the app's own pages, or remote pages whose URL matches a pattern.
struct EntryOrigin {
  bool local = true;
  std::string remote_url_pattern;  ///< only when not local
};

/// One grant of one command.
struct ResolvedCommandEntry {
  std::optional<std::uint64_t> scope_ref;
  std::vector<LabelPattern> window_patterns;
  std::vector<LabelPattern> webview_patterns;
  EntryOrigin origin;
};

/// Command key ("plugin:window|title") to its grants, in byte order of the keys.
using ResolvedCommandTable = std::map<std::string, std::vector<ResolvedCommandEntry>, std::less<>>;

/// The calling page of one plugin command.
struct CallSite {
  std::string_view window_label;
  std::string_view webview_label;
  bool local = false;
  std::string_view url;  ///< the page's URL, used for remote pages only
};

/// The authority kept in the generated context.
struct CommandAuthority {
  PluginManifestTable manifests;
  ResolvedCommandTable allowed;
  ResolvedCommandTable denied;
  std::map<std::uint64_t, ScopeRecord> command_scopes;
  std::map<std::string, ScopeRecord> global_scopes;
  std::map<std::uint64_t, nlohmann::json> command_scope_cache;
  nlohmann::json global_scope_cache = nlohmann::json::object();
  bool gates_app_commands = false;

  /// The entries of `allowed` under `key` that admit `site`; empty when the call is refused
  /// (also when a matching entry of `denied` exists).
  [[nodiscard]] std::vector<const ResolvedCommandEntry*> decide(std::string_view key, const CallSite& site) const;
};

/// Resolves the program's one capability against `manifests` into the authority.
[[nodiscard]] CommandAuthority resolve_command_authority(PluginManifestTable manifests);

/// The process's authority, built on first use. Any thread (read-only after it is built).
[[nodiscard]] const CommandAuthority& command_authority();

}  // namespace quillet::config
