/*
 * Checks which plugin commands the interface may call, from the stored permission data to the
 * final decision. The manifests are built first, then resolved into an authority keyed by command,
 * and a call is decided against that authority by command name, window and origin. The early tests
 * fix the shape and counts of the manifests, the middle ones the admitted commands and single
 * decisions, and the last ones deny precedence and label matching. The counts are tied together,
 * so adding a permission or a default usually means updating several of them.
 */
#include "quillet/config/command_authority.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace quillet::config;

// The rows follow the table's own order, in which "core" precedes "core:app" because a prefix
// sorts first. "core" has no permissions of its own; its nine default members stand for the nine
// "core:" plugins below it.
TEST(PluginManifests, TwelveManifestsInByteOrderWithTheirCounts) {
  const PluginManifestTable table = build_plugin_manifests();
  struct Row {
    const char* plugin;
    std::size_t permissions;
    std::size_t default_members;
  };
  const std::vector<Row> rows = {
      {"core", 0, 9},          {"core:app", 36, 8},      {"core:event", 8, 4},     {"core:image", 10, 5},
      {"core:menu", 44, 22},   {"core:path", 18, 9},     {"core:resources", 2, 1}, {"core:tray", 32, 16},
      {"core:webview", 36, 4}, {"core:window", 158, 28}, {"dialog", 10, 3},        {"updater", 8, 4},
  };
  // Must stop the test on a mismatch, because the loop indexes `rows` once for each manifest in
  // the table.
  ASSERT_EQ(table.size(), rows.size());
  std::size_t i = 0, permissions = 0, members = 0;
  for (const auto& [name, manifest] : table) {
    const Row& row = rows[i++];
    SCOPED_TRACE(row.plugin);
    EXPECT_EQ(name, row.plugin);
    EXPECT_EQ(manifest.permissions.size(), row.permissions);
    ASSERT_TRUE(manifest.default_set);
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->description, "");
    EXPECT_EQ(manifest.default_set->members.size(), row.default_members);
    EXPECT_TRUE(manifest.named_sets.empty());
    EXPECT_FALSE(manifest.global_scope_schema);
    permissions += manifest.permissions.size();
    members += manifest.default_set->members.size();
    // All allow-permissions precede all deny-permissions, and each names exactly one command.
    bool seen_deny = false;
    for (const auto& [id, p] : manifest.permissions) {
      EXPECT_EQ(id, p.identifier);
      const bool is_deny = id.starts_with("deny-");
      EXPECT_FALSE(seen_deny && !is_deny) << id;
      seen_deny = seen_deny || is_deny;
      // The sum fixes one command for each permission, and the next line fixes the side it is on:
      // an allow-permission has its command in the allowed list, a deny-permission in the denied
      // list.
      EXPECT_EQ(p.allowed_commands.size() + p.denied_commands.size(), 1u) << id;
      EXPECT_EQ(p.allowed_commands.size(), is_deny ? 0u : 1u) << id;
      EXPECT_FALSE(p.description || p.scope.allow || p.scope.deny || p.platforms || p.version) << id;
    }
  }
  // These totals are the sums of the two columns above, so a changed row has to be matched here.
  EXPECT_EQ(permissions, 362u);
  EXPECT_EQ(members, 113u);
}

TEST(PluginManifests, StoredDefaultOrderAndPermissionsBuiltByTheRule) {
  const PluginManifestTable table = build_plugin_manifests();
  // Default members keep their stored order. Sorted, "core:app:default" would come first and
  // "core:window:default" last.
  EXPECT_EQ(table.at("core").default_set->members.front(), "core:path:default");
  EXPECT_EQ(table.at("core").default_set->members.back(), "core:tray:default");
  EXPECT_EQ(table.at("core:app").default_set->members.front(), "allow-version");
  EXPECT_EQ(table.at("core:window").default_set->members.back(), "allow-internal-toggle-maximize");

  const PluginManifest& window = table.at("core:window");
  // A command name is the identifier without its "allow-" or "deny-" prefix and with underscores
  // for hyphens: "allow-set-title" gives "set_title".
  const PermissionRecord* title = window.find_permission("allow-set-title");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->allowed_commands, std::vector<std::string>{"set_title"});
  const PermissionRecord* deny_title = window.find_permission("deny-set-title");
  ASSERT_TRUE(deny_title);
  EXPECT_EQ(deny_title->denied_commands, std::vector<std::string>{"set_title"});
  ASSERT_TRUE(window.find_permission("allow-destroy"));
  // allow-destroy exists but is not a default, so its admission, checked in the authority tests
  // below, cannot come from the default set.
  const auto& defaults = window.default_set->members;
  EXPECT_EQ(std::find(defaults.begin(), defaults.end(), "allow-destroy"), defaults.end());

  const PluginManifest& dialog = table.at("dialog");
  // The exception to the naming rule: ask, confirm and message all map to the single command
  // "message", so denying "ask" denies that shared command too.
  for (const char* id : {"allow-ask", "allow-confirm", "allow-message"}) {
    ASSERT_TRUE(dialog.find_permission(id)) << id;
    EXPECT_EQ(dialog.find_permission(id)->allowed_commands, std::vector<std::string>{"message"}) << id;
  }
  EXPECT_EQ(dialog.find_permission("deny-ask")->denied_commands, std::vector<std::string>{"message"});
  EXPECT_FALSE(dialog.find_permission("ask"));
  EXPECT_FALSE(dialog.find_set("confirm"));
  EXPECT_FALSE(table.contains("core:nothing"));

  // Identifiers repeat across plugins and stay distinct.
  EXPECT_EQ(table.at("core:image").find_permission("allow-new")->allowed_commands.front(), "new");
  EXPECT_EQ(table.at("core:resources").find_permission("allow-close")->allowed_commands.front(), "close");
  EXPECT_EQ(table.at("core:window").find_permission("allow-close")->allowed_commands.front(), "close");
}

// Plugin names may contain a colon themselves. Splitting at the first one would give "core" and
// "window:default". A reference without a colon names no plugin and yields nothing.
TEST(PluginManifests, ReferencesSplitAtTheLastColon) {
  auto ref = split_reference("core:window:default");
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->plugin, "core:window");
  EXPECT_EQ(ref->identifier, "default");
  EXPECT_FALSE(split_reference("allow-new"));
}

// The total follows from the manifest counts: the defaults of the nine "core:" plugins add up to
// 97, and window's destroy makes 98. The dialog and updater defaults are not admitted.
TEST(CommandAuthority, NinetyEightAdmittedCommandsInKeyOrder) {
  const CommandAuthority& authority = command_authority();
  ASSERT_EQ(authority.allowed.size(), 98u);
  EXPECT_TRUE(authority.denied.empty());
  EXPECT_TRUE(authority.command_scopes.empty());
  EXPECT_TRUE(authority.global_scopes.empty());
  EXPECT_TRUE(authority.command_scope_cache.empty());
  EXPECT_TRUE(authority.global_scope_cache.empty());
  EXPECT_FALSE(authority.gates_app_commands);

  std::map<std::string, int> per_plugin;
  std::string previous;
  for (const auto& [key, entries] : authority.allowed) {
    // Strictly less, so this rules out duplicate keys as well as wrong order; the first key is
    // compared with the empty string.
    EXPECT_LT(previous, key);
    previous = key;
    ASSERT_EQ(entries.size(), 1u) << key;
    const ResolvedCommandEntry& e = entries.front();
    EXPECT_FALSE(e.scope_ref);
    ASSERT_EQ(e.window_patterns.size(), 1u);
    EXPECT_EQ(e.window_patterns.front().text(), "main");
    EXPECT_TRUE(e.webview_patterns.empty());
    EXPECT_TRUE(e.origin.local);
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    // Takes the text between "plugin:", which is seven characters long, and the bar:
    // "plugin:app|bundle_type" gives "app". Keys leave out the "core:" of the manifest name.
    per_plugin[key.substr(7, key.find('|') - 7)]++;
  }
  // Window has 29 commands against 28 default members; the extra one is destroy. The other counts
  // equal their plugin's defaults.
  const std::map<std::string, int> expected = {{"app", 8},   {"event", 4},   {"image", 5},
                                               {"menu", 22}, {"path", 9},    {"resources", 1},
                                               {"tray", 16}, {"webview", 4}, {"window", 29}};
  EXPECT_EQ(per_plugin, expected);
  EXPECT_EQ(authority.allowed.begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(authority.allowed.rbegin()->first, "plugin:window|title");
}

// Name, window label and origin must all match, with no trimming or case folding. Every refusal
// carries the same text with the command name repeated as given, so a caller cannot tell an
// unknown plugin from a command that is known but not admitted.
TEST(CommandAuthority, GateDecisions) {
  struct Case {
    const char* name;
    const char* window;
    bool app_origin;
    bool admitted;
  };
  const Case cases[] = {
      {"plugin:window|destroy", "main", true, true},   {"plugin:event|listen", "main", true, true},
      {"plugin:event|unlisten", "main", true, true},   {"plugin:event|emit", "main", true, true},
      {"plugin:app|version", "main", true, true},      {"plugin:webview|internal_toggle_devtools", "main", true, true},
      {"plugin:window|close", "main", true, false},    {"plugin:window|set_title", "main", true, false},
      {"plugin:window|create", "main", true, false},   {"plugin:window|start_dragging", "main", true, false},
      {"plugin:webview|print", "main", true, false},   {"plugin:dialog|message", "main", true, false},
      {"plugin:dialog|open", "main", true, false},     {"plugin:dialog|save", "main", true, false},
      {"plugin:updater|check", "main", true, false},   {"plugin:updater|download", "main", true, false},
      {"plugin:updater|install", "main", true, false}, {"plugin:updater|download_and_install", "main", true, false},
      {"plugin:Window|destroy", "main", true, false},   // letter case of the plugin
      {"plugin:window|Destroy", "main", true, false},   // letter case of the command
      {"plugin:window|destroy ", "main", true, false},  // trailing space
      {"plugin:nobody|destroy", "main", true, false},   // unknown plugin: ACL text, not "not found"
      {"plugin:window|destroy", "other", true, false},  // another window
      {"plugin:window|destroy", "Main", true, false},   // labels match exactly
      {"plugin:window|destroy", "main", false, false},  // a remote page
      {"plugin:window", "main", true, false},          {"plugin:", "main", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" from ") + c.window + (c.app_origin ? " (local)" : " (remote)"));
    auto got = authorize_plugin_command(c.name, CommandOrigin{c.window, c.app_origin});
    if (c.admitted) {
      EXPECT_TRUE(got) << got.error().text;
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, "Command " + std::string(c.name) + " not allowed by ACL");
    }
  }
}

// The extra member leaves allow-listen in place, so both an allow and a deny apply to "listen" and
// the deny has to win. An empty result from decide means refusal. "unlisten" shows that the deny
// reaches only its own command.
TEST(CommandAuthority, DeniedEntryOverridesAnAllowedOne) {
  PluginManifestTable manifests = build_plugin_manifests();
  // A default set that also names a deny-permission of an admitted command.
  manifests.at("core:event").default_set->members.emplace_back("deny-listen");
  const CommandAuthority authority = resolve_command_authority(std::move(manifests));
  const CallSite main_page{"main", "main", true, {}};
  EXPECT_TRUE(authority.decide("plugin:event|listen", main_page).empty());
  EXPECT_FALSE(authority.decide("plugin:event|unlisten", main_page).empty());
}

// A pattern must cover the whole label, so "main" matches neither "main2" nor an empty label.
TEST(LabelPatterns, ShellWildcards) {
  EXPECT_TRUE(LabelPattern("main").matches("main"));
  EXPECT_FALSE(LabelPattern("main").matches("main2"));
  EXPECT_FALSE(LabelPattern("main").matches(""));
  EXPECT_TRUE(LabelPattern("pop-*").matches("pop-1"));
  EXPECT_TRUE(LabelPattern("w?").matches("w1"));
  // The explicit length of 6 keeps the zero byte and the "x" in the label. A comparison that
  // stopped at the zero would wrongly accept it as "main".
  EXPECT_FALSE(LabelPattern("main").matches(std::string_view("main\0x", 6)));
}

}  // namespace
