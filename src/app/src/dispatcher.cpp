// The dispatcher and the application's command table.
#include "quillet/app/dispatcher.hpp"

#include <asio/co_spawn.hpp>

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "quillet/app/args.hpp"
#include "quillet/common/machine_identity.hpp"
#include "quillet/common/panic.hpp"
#include "quillet/common/scrub.hpp"
#include "quillet/common/sealed_token.hpp"
#include "quillet/framework/app.hpp"
#include "quillet/http_bridge/api_request.hpp"
#include "quillet/portal/binding_ref.hpp"
#include "quillet/portal/commands.hpp"
#include "quillet/portal/readers.hpp"
#include "quillet/save_folder/commands.hpp"
#include "quillet/support/runtime.hpp"
#include "quillet/update/commands.hpp"
#include "quillet/update/pending_update.hpp"

namespace quillet::app {
namespace {

using framework::Answer;
using framework::CommandCall;

// Lets handlers pass on what the feature modules return: the JSON is moved into an Answer, and a
// failure keeps its text unchanged.
Result<Answer> to_answer(Result<framework::Json> result) {
  if (!result) return tl::make_unexpected(std::move(result.error()));
  return Answer(std::move(*result));
}

// Used for inline handlers and finished tasks alike. Only the failure's text reaches the page.
void answer(framework::Reply& reply, Result<Answer> result) {
  if (result) {
    reply.resolve(std::move(*result));
  } else {
    reply.reject(std::move(result.error().text));
  }
}

// A handler that throws is a fault of ours: one scrubbed line for the log, one plain text for the page.
void answer_thrown(CommandCall& call, std::exception_ptr error) {
  // One scrubbed line with the report's prefix, written at once, so that lines of tasks failing at
  // once do not interleave.
  common::report_line("command " + call.name + " failed: " + common::panic_payload(error));
  // The page gets the fixed text, never the exception's own, which goes to the log line only. This
  // needs a reply that has not been moved away.
  call.reply.reject(std::string(unexpected_failure_text));
}

// Takes the shared pointer by value so that the coroutine frame keeps the call alive while the
// handler, which holds only a reference to it, is suspended. The handler is invoked inside this
// coroutine, so an exception thrown while it is still creating its task reaches the completion
// handler in dispatch_in just like one thrown later.
asio::awaitable<Result<Answer>> run_task(CommandEntry::Started handler, std::shared_ptr<CommandCall> call) {
  auto task = handler(*call);
  co_return co_await std::move(task);
}

// --- service bridge ---

// Checked here on the main thread; collected by the bridge's client (on the main loop, or on its
// helper thread past a few requests in flight) and answered on the main thread.
void api_request_command(CommandCall& call) {
  // The key "client" appears only in the error text; the value itself is found by its type.
  auto client = state_arg<http_bridge::ApiHttpClient>(call, "client");
  // The reply still belongs to the call at this point, so a missing client is answered directly.
  if (!client) return call.reply.reject(std::move(client.error().text));
  // The callback runs after this handler may have returned, so the reply moves into shared storage
  // that the callback keeps alive. From here on call.reply is moved from, and the outcome has to
  // go through `reply`.
  auto reply = std::make_shared<framework::Reply>(std::move(call.reply));
  http_bridge::start_api_request(**client, std::move(call.payload), call.headers,
                                 [reply](Result<framework::Bytes> framed) {
                                   if (framed) {
                                     reply->resolve(Answer(std::move(*framed)));
                                   } else {
                                     reply->reject(std::move(framed.error().text));
                                   }
                                 });
}

// --- machine identity and the sealed refresh token: blocking work, on the blocking pool ---

template <class F>
asio::awaitable<Result<Answer>> on_blocking_pool(CommandCall& call, F work) {
  // The job holds only a reference to `work`, which this frame keeps until the job has run
  // (g++ 12: see runtime.hpp).
  auto task = support::run_blocking(call.app->blocking_pool(), [&work] { return work(); });
  // The coroutine is suspended while the job runs, so the wait itself occupies no thread of the
  // runtime. `work` has to return a Result of JSON, which to_answer converts.
  co_return to_answer(co_await std::move(task));
}

// This is a plain function that hands back the pool's task, not a coroutine. That works because
// the lambda captures nothing and the call is kept alive by run_task, so no local of this function
// is needed later.
asio::awaitable<Result<Answer>> machine_identity_command(CommandCall& call) {
  return on_blocking_pool(call, [] { return common::machine_identity_command(); });
}

asio::awaitable<Result<Answer>> refresh_token_load_command(CommandCall& call) {
  return on_blocking_pool(call, [] { return common::refresh_token_load(); });
}

// Has to be a coroutine, unlike its neighbours, because it can fail before there is any job. The
// token is checked first, so an argument of {"token": 5} answers "invalid args `token` for command
// `refresh_token_save`: invalid type: number, expected a string" and nothing reaches the pool.
asio::awaitable<Result<Answer>> refresh_token_save_command(CommandCall& call) {
  auto token = string_arg(call, "token");
  if (!token) co_return tl::make_unexpected(token.error());
  // refresh_token_save takes an arguments object, so the checked string is wrapped again; the
  // nested braces make nlohmann::json build {"token": ...} rather than an array. The lambda owns
  // this object, so the job does not read the call.
  auto task = on_blocking_pool(
      call, [args = nlohmann::json{{"token", std::move(*token)}}] { return common::refresh_token_save(args); });
  co_return co_await std::move(task);
}

asio::awaitable<Result<Answer>> refresh_token_clear_command(CommandCall& call) {
  return on_blocking_pool(call, [] { return common::refresh_token_clear(); });
}

// --- updates ---

Result<Answer> pending_update_command(CommandCall& call) {
  // Without the shared value the page receives "state `pending` is not managed for command
  // `pending_update`". Changing the key changes that text, not which value is found.
  auto pending = state_arg<update::PendingUpdate>(call, "pending");
  if (!pending) return tl::make_unexpected(pending.error());
  return to_answer(update::pending_update(**pending));
}

Result<Answer> updates_enabled_command(CommandCall& call) {
  auto pending = state_arg<update::PendingUpdate>(call, "pending");
  if (!pending) return tl::make_unexpected(pending.error());
  return to_answer(update::updates_enabled(**pending));
}

asio::awaitable<Result<Answer>> check_for_update_command(CommandCall& call) {
  auto pending = state_arg<update::PendingUpdate>(call, "pending");
  if (!pending) co_return tl::make_unexpected(pending.error());
  // The task works on references to the application and the shared value, so both have to outlive
  // it; the call keeps neither alive.
  auto task = update::check_for_update(*call.app, **pending);
  co_return to_answer(co_await std::move(task));
}

asio::awaitable<Result<Answer>> install_update_command(CommandCall& call) {
  auto pending = state_arg<update::PendingUpdate>(call, "pending");
  if (!pending) co_return tl::make_unexpected(pending.error());
  auto task = update::install_update(*call.app, **pending);
  co_return to_answer(co_await std::move(task));
}

// --- save folder ---

Result<Answer> save_folder_command(CommandCall& call) {
  auto state = state_arg<save_folder::SaveFolderState>(call, "state");
  if (!state) return tl::make_unexpected(state.error());
  return to_answer(save_folder::save_folder(**state));
}

// Needs nothing from the call, but keeps the parameter so that its type matches
// CommandEntry::Inline.
Result<Answer> recommended_concurrency_command(CommandCall&) {
  return to_answer(save_folder::recommended_concurrency());
}

// State comes before arguments, and the first failure is the answer: with both missing, the page
// hears about the state. The folder picker is made only once both checks have passed.
asio::awaitable<Result<Answer>> choose_save_folder_command(CommandCall& call) {
  auto state = state_arg<save_folder::SaveFolderState>(call, "state");
  if (!state) co_return tl::make_unexpected(state.error());
  auto title = string_arg(call, "title");
  if (!title) co_return tl::make_unexpected(title.error());
  auto task = save_folder::choose_save_folder(**state, std::move(*title), save_folder::app_folder_picker(*call.app),
                                              call.app->blocking_pool());
  co_return to_answer(co_await std::move(task));
}

// The path is moved out as a string of its own, so the task does not depend on the call's JSON.
asio::awaitable<Result<Answer>> open_saved_file_command(CommandCall& call) {
  auto state = state_arg<save_folder::SaveFolderState>(call, "state");
  if (!state) co_return tl::make_unexpected(state.error());
  auto path = string_arg(call, "path");
  if (!path) co_return tl::make_unexpected(path.error());
  auto task = save_folder::open_saved_file(**state, std::move(*path), save_folder::desktop_launcher(),
                                           call.app->blocking_pool());
  co_return to_answer(co_await std::move(task));
}

asio::awaitable<Result<Answer>> reveal_in_folder_command(CommandCall& call) {
  auto state = state_arg<save_folder::SaveFolderState>(call, "state");
  if (!state) co_return tl::make_unexpected(state.error());
  auto path = string_arg(call, "path");
  if (!path) co_return tl::make_unexpected(path.error());
  auto task = save_folder::reveal_in_folder(**state, std::move(*path), save_folder::desktop_launcher(),
                                            call.app->blocking_pool());
  co_return to_answer(co_await std::move(task));
}

// Hands over the payload whole, raw bytes included, instead of reading named arguments, since
// string_arg and json_arg fail on a bytes payload. Payload and headers are moved out, so
// afterwards only the call's other members, such as the name and reply used for answering, may be
// relied on.
asio::awaitable<Result<Answer>> save_download_command(CommandCall& call) {
  auto state = state_arg<save_folder::SaveFolderState>(call, "state");
  if (!state) co_return tl::make_unexpected(state.error());
  auto task =
      save_folder::save_download(**state, std::move(call.payload), std::move(call.headers), call.app->blocking_pool());
  co_return to_answer(co_await std::move(task));
}

// --- portal fill ---

// The argument under `key` read by one of the portal's readers; a reader's failure becomes the
// argument error text.
template <class Reader>
auto portal_arg(const CommandCall& call, std::string_view key, Reader read)
    -> decltype(read(std::declval<const nlohmann::json&>())) {
  // An explicit null counts as present here and goes to the reader, which has to accept or refuse
  // it. If the reader fails with "x" for `tokens` of portal_start, the page gets "invalid args
  // `tokens` for command `portal_start`: x".
  auto value = json_arg(call, key);
  if (!value) return tl::make_unexpected(value.error());
  auto got = read(**value);
  if (!got) return fail(invalid_args_text(key, call.name, got.error().text));
  return got;
}

// Everything is read before the run is started, so a bad argument leaves nothing begun. The order
// of the checks decides which error the page sees when several arguments are wrong.
asio::awaitable<Result<Answer>> portal_start_command(CommandCall& call) {
  auto registry = state_arg<portal::PortalRegistry>(call, "portal");
  if (!registry) co_return tl::make_unexpected(registry.error());
  auto folder = state_arg<save_folder::SaveFolderState>(call, "folder");
  if (!folder) co_return tl::make_unexpected(folder.error());
  auto application_id = string_arg(call, "applicationId");
  if (!application_id) co_return tl::make_unexpected(application_id.error());
  auto task_id = string_arg(call, "taskId");
  if (!task_id) co_return tl::make_unexpected(task_id.error());
  auto tokens = portal_arg(call, "tokens", portal::read_tokens);
  if (!tokens) co_return tl::make_unexpected(tokens.error());
  auto options = portal_arg(call, "options", portal::read_start_options);
  if (!options) co_return tl::make_unexpected(options.error());
  // This call is not awaited: it returns the handle itself, and the command answers with that. The
  // page passes the handle back to portal_status and portal_answer. The executor is handed over so
  // that work can be placed on the runtime.
  auto handle =
      portal::portal_start(**registry, **folder, save_folder::system_known_folders(), std::move(*application_id),
                           std::move(*task_id), std::move(*tokens), *options, call.app->executor());
  if (!handle) co_return tl::make_unexpected(handle.error());
  co_return Answer(framework::Json(std::move(*handle)));
}

Result<Answer> portal_status_command(CommandCall& call) {
  auto registry = state_arg<portal::PortalRegistry>(call, "portal");
  if (!registry) return tl::make_unexpected(registry.error());
  auto handle = string_arg(call, "handle");
  if (!handle) return tl::make_unexpected(handle.error());
  // Tokens are optional on a status call: absent and null both leave `tokens` empty, while a value
  // that is present must be readable.
  auto tokens_value = optional_json_arg(call, "tokens");
  if (!tokens_value) return tl::make_unexpected(tokens_value.error());
  std::optional<portal::Tokens> tokens;
  if (*tokens_value) {
    // The three dereferences go through the Result, the optional and the pointer to reach the JSON
    // value.
    auto read = portal::read_tokens(***tokens_value);
    // portal_arg would refuse a missing key, so the same error text is built by hand here.
    if (!read) return fail(invalid_args_text("tokens", call.name, read.error().text));
    tokens = std::move(*read);
  }
  return to_answer(portal::portal_status(**registry, *handle, std::move(tokens)));
}

Result<Answer> portal_answer_command(CommandCall& call) {
  auto registry = state_arg<portal::PortalRegistry>(call, "portal");
  if (!registry) return tl::make_unexpected(registry.error());
  auto handle = string_arg(call, "handle");
  if (!handle) return tl::make_unexpected(handle.error());
  auto answer = portal_arg(call, "answer", portal::read_answer);
  if (!answer) return tl::make_unexpected(answer.error());
  if (auto sent = portal::portal_answer(**registry, *handle, std::move(*answer)); !sent) {
    return tl::make_unexpected(sent.error());
  }
  // There is nothing to report on success, so the page receives JSON null.
  return Answer(framework::Json(nullptr));
}

Result<Answer> portal_available_command(CommandCall& call) {
  auto registry = state_arg<portal::PortalRegistry>(call, "portal");
  if (!registry) return tl::make_unexpected(registry.error());
  // Both the registry and its `config` are reached through pointers; `config` has to be set by the
  // time this runs, as it is not checked here.
  return Answer(framework::Json(portal::portal_available(*(*registry)->config)));
}

Result<Answer> portal_active_for_command(CommandCall& call) {
  auto registry = state_arg<portal::PortalRegistry>(call, "portal");
  if (!registry) return tl::make_unexpected(registry.error());
  auto application_id = string_arg(call, "applicationId");
  if (!application_id) return tl::make_unexpected(application_id.error());
  return Answer(portal::portal_active_for(**registry, *application_id));
}

Result<Answer> portal_has_active_fills_command(CommandCall& call) {
  auto registry = state_arg<portal::PortalRegistry>(call, "portal");
  if (!registry) return tl::make_unexpected(registry.error());
  return Answer(framework::Json(portal::portal_has_active_fills(**registry)));
}

asio::awaitable<Result<Answer>> zirvan_binding_ref_command(CommandCall& call) {
  auto user_id = string_arg(call, "userId");
  if (!user_id) co_return tl::make_unexpected(user_id.error());
  // Looked up before the job is made, so that the job needs only its own copies and not the
  // application.
  std::filesystem::path data_dir = call.app->app_data_dir();
  // An empty path means the data folder is unknown. Stopping here keeps binding_ref from being
  // given an empty folder, which would make paths built on it relative to the working folder.
  if (data_dir.empty()) co_return tl::make_unexpected(Failure{save_folder::unknown_path_text});
  // The lambda owns both values. Its return type is written out because the two return statements
  // have different types, which could not be deduced to one.
  auto task = on_blocking_pool(
      call, [data_dir = std::move(data_dir), user_id = std::move(*user_id)]() -> Result<framework::Json> {
        auto value = portal::binding_ref(data_dir, user_id);
        if (!value) return tl::make_unexpected(value.error());
        return framework::Json(std::move(*value));
      });
  co_return co_await std::move(task);
}

// The commands in the order the interface's calls are listed; the lookup compares whole names.
constexpr CommandEntry k_commands[] = {
    {"api_request", nullptr, nullptr, api_request_command},
    {"machine_identity", nullptr, machine_identity_command},
    {"refresh_token_load", nullptr, refresh_token_load_command},
    {"refresh_token_save", nullptr, refresh_token_save_command},
    {"refresh_token_clear", nullptr, refresh_token_clear_command},
    {"save_folder", save_folder_command, nullptr},
    {"choose_save_folder", nullptr, choose_save_folder_command},
    {"open_saved_file", nullptr, open_saved_file_command},
    {"reveal_in_folder", nullptr, reveal_in_folder_command},
    {"save_download", nullptr, save_download_command},
    {"recommended_concurrency", recommended_concurrency_command, nullptr},
    {"check_for_update", nullptr, check_for_update_command},
    {"install_update", nullptr, install_update_command},
    {"pending_update", pending_update_command, nullptr},
    {"updates_enabled", updates_enabled_command, nullptr},
    {"portal_start", nullptr, portal_start_command},
    {"portal_status", portal_status_command, nullptr},
    {"portal_answer", portal_answer_command, nullptr},
    {"portal_available", portal_available_command, nullptr},
    {"portal_active_for", portal_active_for_command, nullptr},
    {"portal_has_active_fills", portal_has_active_fills_command, nullptr},
    {"zirvan_binding_ref", nullptr, zirvan_binding_ref_command},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole process.
std::span<const CommandEntry> command_table() { return k_commands; }

// Returning true means that the name was found, not that the command succeeded; failures travel
// through the reply. The scan stops at the first match, so a second entry of the same name would
// never run.
bool dispatch_in(std::span<const CommandEntry> table, CommandCall& call) {
  const CommandEntry* entry = nullptr;
  for (const CommandEntry& e : table) {
    if (e.name == call.name) {
      entry = &e;
      break;
    }
  }
  if (!entry) return false;

  // The handlers are tried in the order inline, replying, started. The last is not tested for
  // null, so an entry without the first two must set run_started.
  if (entry->run_inline) {
    try {
      answer(call.reply, entry->run_inline(call));
    } catch (...) {
      answer_thrown(call, std::current_exception());
    }
    return true;
  }
  if (entry->run_replying) {
    try {
      // The caller's call may be gone once this returns, so the handler has to move or copy out
      // whatever its later work needs.
      entry->run_replying(call);
    } catch (...) {
      answer_thrown(call, std::current_exception());  // a reply already taken over answers as dropped
    }
    return true;
  }

  // The task owns the call from here on, and with it the duty to answer.
  auto executor = call.app->executor();
  // The executor is fetched before this move. Afterwards the caller's call is moved from and must
  // not be answered or read.
  auto owned = std::make_shared<CommandCall>(std::move(call));
  // Both the coroutine and the completion handler hold the call: the name and reply are still
  // needed after the coroutine has ended. An exception that leaves the task arrives as `error`,
  // and `result` then holds nothing of use, so `error` is tested first.
  asio::co_spawn(executor, run_task(entry->run_started, owned),
                 [owned](std::exception_ptr error, Result<Answer> result) {
                   if (error) {
                     answer_thrown(*owned, error);
                   } else {
                     answer(owned->reply, std::move(result));
                   }
                 });
  return true;
}

void dispatch(CommandCall call) {
  // Reading the name and reply here is valid because dispatch_in leaves the call untouched when it
  // returns false. Letter case counts, so "Save_Folder" answers "Command Save_Folder not found".
  if (!dispatch_in(command_table(), call)) call.reply.reject("Command " + call.name + " not found");
}

}  // namespace quillet::app
