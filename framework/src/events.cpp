// Events to the page: its listeners (the "plugin:event|..." commands), delivery into the view, and
// the window's close request, which the page may answer by keeping the window open.
#include "app_impl.hpp"

namespace quillet::framework::detail {

namespace {

// Words the refusal of an argument that is present but has the wrong type; a missing argument gets
// a different text from the lambdas below.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why);
}

}  // namespace

// A bad argument rejects the call and ends its branch, so the listeners are touched only after all
// the needed arguments have passed.
void App::event_command(CommandCall call) {
  const auto bar = call.name.find('|');
  // Used in the error texts only; the branches below compare the whole name. For
  // plugin:event|listen the bar is at index 12 and this gives listen.
  const std::string command = bar == std::string::npos ? "" : call.name.substr(bar + 1);
  const auto* args = std::get_if<nlohmann::json>(&call.payload);
  const auto string_arg = [&](const char* key) -> Result<std::string> {
    // A raw body leaves args null. The key test must precede the read, because operator[] on a
    // const JSON object requires the key to exist.
    if (!args || !args->is_object() || !args->contains(key))
      return fail("command " + command + " missing required key " + key);
    if (!(*args)[key].is_string()) return fail(invalid_args(key, command, "expected a string"));
    return (*args)[key].get<std::string>();
  };
  const auto number_arg = [&](const char* key) -> Result<std::uint64_t> {
    if (!args || !args->is_object() || !args->contains(key))
      return fail("command " + command + " missing required key " + key);
    // The JSON parser stores non-negative integers as unsigned, so 7 passes while -1, 7.0 and "7"
    // are refused.
    if (!(*args)[key].is_number_unsigned()) return fail(invalid_args(key, command, "expected a non-negative integer"));
    return (*args)[key].get<std::uint64_t>();
  };

  if (call.name == "plugin:event|listen") {
    auto event = string_arg("event");
    auto handler = number_arg("handler");
    // Both arguments are already read; when both are bad, the page hears about event.
    if (!event) return call.reply.reject(event.error().text);
    if (!handler) return call.reply.reject(handler.error().text);
    // The page script keeps this answer and sends it back as eventId to unlisten.
    call.reply.resolve(Json(m_listeners.listen(*event, *handler)));
  } else if (call.name == "plugin:event|unlisten") {
    auto event = string_arg("event");
    auto id = number_arg("eventId");
    if (!event) return call.reply.reject(event.error().text);
    if (!id) return call.reply.reject(id.error().text);
    m_listeners.unlisten(*event, *id);
    call.reply.resolve(Json(nullptr));
  } else if (call.name == "plugin:event|emit") {
    auto event = string_arg("event");
    if (!event) return call.reply.reject(event.error().text);
    // args cannot be null here, since string_arg has succeeded. A missing payload reaches the
    // listeners as null.
    const auto payload = args->value("payload", nlohmann::json(nullptr));
    call.reply.resolve(Json(nullptr));
    deliver_event(*event, payload);
  } else {
    call.reply.reject("Command " + call.name + " not found");
  }
}

void App::deliver_event(const std::string& event, const nlohmann::json& payload) {
  // Without a view the event is dropped, not queued.
  if (!m_view) return;
  const auto listeners = m_listeners.of(event);
  if (listeners.empty()) return;
  const auto script = detail::event_delivery_script(event, listeners, payload);
  webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

gboolean App::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<App*>(data);
  // The hook is told before the decision, so it also hears of requests after which the window
  // stays open.
  self->window_event(WindowEvent::close_requested);
  const std::string close_event(detail::k_close_requested_event);
  if (!self->m_listeners.has(close_event)) return FALSE;  // nobody asks to keep it: close
  // The page decides: it destroys the window itself unless a listener keeps it open.
  self->deliver_event(close_event, nullptr);
  // TRUE stops GTK from destroying the window itself; the page's plugin:window|destroy command
  // does that later through destroy_window.
  return TRUE;
}

}  // namespace quillet::framework::detail
