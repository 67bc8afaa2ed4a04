// The twelve plugin permission manifests, as data, and the rule that builds them: every command c
// of a plugin gives "allow-c" and "deny-c" (underscores written as dashes); the dialog facility
// also has "ask" and "confirm" permissions, which map to its "message" command.
#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "quillet/config/command_authority.hpp"

namespace quillet::config {
namespace {

// The command tables stay packed, in byte order, as the manifests list them.
// clang-format off
constexpr std::string_view k_commands_app[] = {
    "app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
    "fetch_profile_identifiers", "identifier", "name", "register_listener", "remove_data_store",
    "remove_listener", "remove_profile", "set_app_theme", "set_dock_visibility", "supports_multiple_windows",
    "toolkit_version", "version",
};
// All four commands are also in this plugin's default set, so the page may both send and receive
// events.
constexpr std::string_view k_commands_event[] = {
    "emit", "emit_to", "listen", "unlisten",
};
// Command names need to be unique only within one plugin: "new" also occurs for menu and tray, but
// the resolved keys differ, as in "plugin:image|new" and "plugin:menu|new".
constexpr std::string_view k_commands_image[] = {
    "from_bytes", "from_path", "new", "rgba", "size",
};
// A command added here gains its two permissions at once, but the page cannot call it until its
// "allow-" identifier also joins the default set or the capability.
constexpr std::string_view k_commands_menu[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
    "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
    "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
    "set_text", "text",
};
constexpr std::string_view k_commands_path[] = {
    "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
    "resolve_external_bin",
};
constexpr std::string_view k_commands_resources[] = {
    "close",
};
constexpr std::string_view k_commands_tray[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_templated",
    "set_icon_with_as_template", "set_menu", "set_native_icon", "set_show_menu_on_left_click",
    "set_show_menu_on_right_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
    "show_menu",
};
// Just four of these 18 commands are in the default set. The others, such as "create_webview",
// have permissions that the capability does not grant, so a call to them is refused.
constexpr std::string_view k_commands_webview[] = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
    "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
    "set_webview_background_color", "set_webview_focus", "set_webview_position", "set_webview_size",
    "set_webview_zoom", "webview_close", "webview_hide", "webview_position", "webview_show", "webview_size",
};
// The page gets the default set plus "destroy", which the capability adds by name. "close" and
// "set_title", for example, are in neither, so "plugin:window|set_title" is refused.
constexpr std::string_view k_commands_window[] = {
    "activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
    "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
    "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible",
    "maximize", "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
    "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top",
    "set_background_color", "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
    "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
    "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor",
    "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
    "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
    "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
    "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
    "theme", "title", "toggle_maximize", "unmaximize", "unminimize",
};
// The capability starts from the core set, which does not refer to this plugin, so
// "plugin:updater|check" is refused for the page although its permission exists.
constexpr std::string_view k_commands_updater[] = {
    "check", "download", "download_and_install", "install",
};
// clang-format on
constexpr std::string_view k_default_core_all[] = {
    "core:path:default",  "core:event:default",     "core:window:default", "core:webview:default", "core:app:default",
    "core:image:default", "core:resources:default", "core:menu:default",   "core:tray:default",
};
// Members must match the dashed identifiers exactly. A misspelt one raises no error: the resolver
// finds neither a set nor a permission and skips it, and the command is then refused. "exit" and
// "set_app_theme" are among the commands left out here.
constexpr std::string_view k_default_app[] = {
    "allow-version",         "allow-name",
    "allow-toolkit-version", "allow-identifier",
    "allow-bundle-type",     "allow-register-listener",
    "allow-remove-listener", "allow-supports-multiple-windows",
};
constexpr std::string_view k_default_event[] = {
    "allow-listen",
    "allow-unlisten",
    "allow-emit",
    "allow-emit-to",
};
constexpr std::string_view k_default_image[] = {
    "allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size",
};
constexpr std::string_view k_default_menu[] = {
    "allow-new",
    "allow-append",
    "allow-prepend",
    "allow-insert",
    "allow-remove",
    "allow-remove-at",
    "allow-items",
    "allow-get",
    "allow-popup",
    "allow-create-default",
    "allow-set-as-app-menu",
    "allow-set-as-window-menu",
    "allow-text",
    "allow-set-text",
    "allow-is-enabled",
    "allow-set-enabled",
    "allow-set-accelerator",
    "allow-set-as-windows-menu-for-nsapp",
    "allow-set-as-help-menu-for-nsapp",
    "allow-is-checked",
    "allow-set-checked",
    "allow-set-icon",
};
constexpr std::string_view k_default_path[] = {
    "allow-resolve-directory",
    "allow-resolve-external-bin",
    "allow-resolve",
    "allow-normalize",
    "allow-join",
    "allow-dirname",
    "allow-extname",
    "allow-basename",
    "allow-is-absolute",
};
constexpr std::string_view k_default_resources[] = {
    "allow-close",
};
constexpr std::string_view k_default_tray[] = {
    "allow-new",
    "allow-get-by-id",
    "allow-remove-by-id",
    "allow-set-icon",
    "allow-set-menu",
    "allow-set-tooltip",
    "allow-set-title",
    "allow-set-visible",
    "allow-set-temp-dir-path",
    "allow-set-icon-templated",
    "allow-set-native-icon",
    "allow-set-show-menu-on-left-click",
    "allow-set-show-menu-on-right-click",
    "allow-show-menu",
    "allow-set-icon-as-template",
    "allow-set-icon-with-as-template",
};
// Three of these members read state; the fourth toggles the developer tools.
constexpr std::string_view k_default_webview[] = {
    "allow-get-all-webviews",
    "allow-webview-position",
    "allow-webview-size",
    "allow-internal-toggle-devtools",
};
// Apart from the internal maximize toggle, these members are queries, so the page can inspect the
// window but needs a further grant to change it in other ways.
constexpr std::string_view k_default_window[] = {
    "allow-get-all-windows",    "allow-scale-factor",
    "allow-inner-position",     "allow-outer-position",
    "allow-inner-size",         "allow-outer-size",
    "allow-is-fullscreen",      "allow-is-minimized",
    "allow-is-maximized",       "allow-is-focused",
    "allow-is-decorated",       "allow-is-resizable",
    "allow-is-maximizable",     "allow-is-minimizable",
    "allow-is-closable",        "allow-is-visible",
    "allow-is-enabled",         "allow-title",
    "allow-current-monitor",    "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position",    "allow-theme",
    "allow-is-always-on-top",   "allow-activity-name",
    "allow-scene-identifier",   "allow-internal-toggle-maximize",
};
// "allow-ask" and "allow-confirm" are not listed, yet "allow-message" admits the same command as
// they do.
constexpr std::string_view k_default_dialog[] = {
    "allow-message",
    "allow-save",
    "allow-open",
};
constexpr std::string_view k_default_updater[] = {
    "allow-check",
    "allow-download",
    "allow-install",
    "allow-download-and-install",
};

// Only identifiers are dashed. The command keeps its underscores because the resolved key must
// equal the name as sent: "set_icon" gives the identifier "allow-set-icon" but the key
// "plugin:tray|set_icon".
std::string dashed(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Scope, platforms and version stay absent, so the permission carries no limits of its own.
PermissionRecord allow(std::string identifier, std::string_view command) {
  PermissionRecord record;
  record.identifier = std::move(identifier);
  record.allowed_commands.emplace_back(command);
  return record;
}

// No default set and no capability entry names a "deny-" permission, so the resolved denied table
// is empty at present. If one were granted, it would win over any allowance, because decide looks
// at denied entries first and compares just their origin, not the window label.
PermissionRecord deny(std::string identifier, std::string_view command) {
  PermissionRecord record;
  record.identifier = std::move(identifier);
  record.denied_commands.emplace_back(command);
  return record;
}

// Members are copied as text and not checked against the permissions. Used alone, this makes a
// manifest that has a default set but no permissions, as "core" needs.
PluginManifest manifest(std::span<const std::string_view> default_members) {
  PluginManifest m;
  m.default_set = PermissionSetRecord{"default", "", {default_members.begin(), default_members.end()}};
  return m;
}

// The name shapes the identifiers and the command is what they grant, so the two may differ: "ask"
// with "message" gives "allow-ask" for the command "message". Names that become equal once dashed
// replace each other, and the last one stays.
void add_pair(PluginManifest& m, std::string_view name, std::string_view command) {
  const std::string id = dashed(name);
  m.permissions.insert_or_assign("allow-" + id, allow("allow-" + id, command));
  m.permissions.insert_or_assign("deny-" + id, deny("deny-" + id, command));
}

// Each command gets both permissions whether or not it is a default member; the 18 webview
// commands give 36 permissions, of which the default set picks four.
PluginManifest plugin(std::span<const std::string_view> commands, std::span<const std::string_view> default_members) {
  PluginManifest m = manifest(default_members);
  for (std::string_view c : commands) add_pair(m, c, c);
  return m;
}

}  // namespace

// "default" is reserved: a named set stored under that identifier would not be found. The resolver
// asks for a set before a permission, so a set hides a permission of the same identifier. The
// pointer refers into this manifest and must not outlive it.
const PermissionSetRecord* PluginManifest::find_set(std::string_view identifier) const {
  if (identifier == "default") return default_set ? &*default_set : nullptr;
  auto it = named_sets.find(std::string(identifier));
  return it == named_sets.end() ? nullptr : &it->second;
}

const PermissionRecord* PluginManifest::find_permission(std::string_view identifier) const {
  auto it = permissions.find(std::string(identifier));
  return it == permissions.end() ? nullptr : &it->second;
}

// The last colon is used because plugin names may hold one themselves: "core:window:allow-destroy"
// splits into "core:window" and "allow-destroy". Both parts are views into the argument, whose
// text must stay alive while they are used.
std::optional<PermissionReference> split_reference(std::string_view reference) {
  const auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return PermissionReference{reference.substr(0, colon), reference.substr(colon + 1)};
}

// Keys carry the full name with "core:", as references spell it; the prefix is dropped only when a
// command key is formed. A new core plugin also needs its default set listed among the members of
// "core", or the page gets none of its commands.
PluginManifestTable build_plugin_manifests() {
  PluginManifestTable table;
  table.insert_or_assign("core", manifest(k_default_core_all));
  table.insert_or_assign("core:app", plugin(k_commands_app, k_default_app));
  table.insert_or_assign("core:event", plugin(k_commands_event, k_default_event));
  table.insert_or_assign("core:image", plugin(k_commands_image, k_default_image));
  table.insert_or_assign("core:menu", plugin(k_commands_menu, k_default_menu));
  table.insert_or_assign("core:path", plugin(k_commands_path, k_default_path));
  table.insert_or_assign("core:resources", plugin(k_commands_resources, k_default_resources));
  table.insert_or_assign("core:tray", plugin(k_commands_tray, k_default_tray));
  table.insert_or_assign("core:webview", plugin(k_commands_webview, k_default_webview));
  table.insert_or_assign("core:window", plugin(k_commands_window, k_default_window));

  // Built by hand because three names share one command. Denying any of them would therefore block
  // all three: "deny-ask" resolves to a denied entry under "plugin:dialog|message".
  PluginManifest dialog = manifest(k_default_dialog);
  for (std::string_view name : {"ask", "confirm", "message"}) add_pair(dialog, name, "message");
  add_pair(dialog, "open", "open");
  add_pair(dialog, "save", "save");
  table.insert_or_assign("dialog", std::move(dialog));

  table.insert_or_assign("updater", plugin(k_commands_updater, k_default_updater));
  return table;
}

}  // namespace quillet::config
