// Views of the running window for the framework's own desktop tests and the start benchmark; built
// into the test-only target quillet_framework_testing, never into the program.
#include "testing.hpp"

#include "app_impl.hpp"

namespace quillet::framework {

using detail::g_app;
using detail::post_to_main;

namespace testing {

std::optional<WindowInfo> main_window_info() {
  if (!g_app || !g_app->window()) return std::nullopt;
  GtkWindow* w = g_app->window();
  WindowInfo info;
  // GTK returns null for a window without a title, which must not reach std::string.
  info.title = gtk_window_get_title(w) ? gtk_window_get_title(w) : "";
  gtk_window_get_size(w, &info.width, &info.height);
  info.resizable = gtk_window_get_resizable(w) != FALSE;
  return info;
}

// Works in two stages: wait for the load to finish, then for the next draw. The heap copy of
// `painted` is both the handlers' data and the key by which they are disconnected, and it is
// deleted after the call.
void watch_first_paint(void* web_view, std::function<void()> painted) {
  auto* view = WEBKIT_WEB_VIEW(web_view);
  auto* done = new std::function<void()>(std::move(painted));
  g_signal_connect_data(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                          if (event != WEBKIT_LOAD_FINISHED) return;
                          // Must come before the draw handler is connected: both share the same
                          // data pointer, so a later disconnect would remove that one as well.
                          g_signal_handlers_disconnect_matched(v, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, data);
                          g_signal_connect_after(v, "draw",
                                                 G_CALLBACK(+[](GtkWidget* w, cairo_t*, gpointer fn) -> gboolean {
                                                   // Disconnecting on the first draw is what makes the
                                                   // callback run once.
                                                   g_signal_handlers_disconnect_matched(w, G_SIGNAL_MATCH_DATA, 0, 0,
                                                                                        nullptr, nullptr, fn);
                                                   auto* callback = static_cast<std::function<void()>*>(fn);
                                                   // Posted so that the callback runs after this draw
                                                   // has returned, not inside it.
                                                   post_to_main([callback] {
                                                     (*callback)();
                                                     delete callback;
                                                   });
                                                   return FALSE;
                                                 }),
                                                 data);
                          // A page that is already painted might not draw again by itself.
                          gtk_widget_queue_draw(GTK_WIDGET(v));
                        }),
                        done, nullptr, G_CONNECT_DEFAULT);
}

void on_first_paint(std::function<void()> painted) {
  if (g_app && g_app->view()) watch_first_paint(g_app->view(), std::move(painted));
}

bool answer_folder_picker(const std::optional<std::filesystem::path>& folder) {
  GtkWidget* dialog = nullptr;
  // The list cells belong to the caller, the windows in it do not, so only the list is freed. If
  // several choosers are visible, the last one in the list is answered.
  GList* windows = gtk_window_list_toplevels();
  for (GList* at = windows; at; at = at->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(at->data) && gtk_widget_get_visible(GTK_WIDGET(at->data)))
      dialog = GTK_WIDGET(at->data);
  g_list_free(windows);
  if (!dialog) return false;
  if (folder) {
    // The chooser loads the folder asynchronously; accepting before it has would choose nothing.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder->c_str());
    // Polls up to 200 times with 10 ms between, about 2 seconds, running GTK events so the load
    // can progress. The response is sent even if the folder has not shown up by then.
    for (int i = 0; i < 200; ++i) {
      while (gtk_events_pending()) gtk_main_iteration();
      gchar* now = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      const bool there = now && *folder == now;
      g_free(now);
      if (there) break;
      g_usleep(10 * 1000);
    }
  }
  // The response goes through the dialog's normal signal, so the code that opened the picker
  // handles it like a click.
  gtk_dialog_response(GTK_DIALOG(dialog), folder ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
  return true;
}

// Sends a synthetic delete event instead of destroying the window, so the delete-event handler
// gets its say as it does for the close button.
void request_main_window_close() {
  if (!g_app || !g_app->window()) return;
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  // The event owns a reference to its window and gdk_event_free drops it, hence the extra ref.
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(g_app->window()))));
  event->any.send_event = TRUE;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

}  // namespace testing

}  // namespace quillet::framework
