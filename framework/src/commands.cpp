// Command routing: the access gate for "plugin:" commands, the app's own commands to the handler,
// the window's plugin commands, and the folder picker that shell code opens.
#include "app_impl.hpp"

namespace quillet::framework::detail {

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
  if (call.name.starts_with("plugin:event|")) {
    event_command(std::move(call));
    return;
  }
  if (call.name == "plugin:window|destroy") {
    call.reply.resolve(Json(nullptr));
    // After the answer has gone out, so that the page's call settles first.
    post_to_main([this] { destroy_window(); });
  } else {
    call.reply.reject("Command " + call.name + " not found");
  }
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

}  // namespace quillet::framework::detail
