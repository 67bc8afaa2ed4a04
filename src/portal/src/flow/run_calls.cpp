/*
 * Makes the service calls of a run and turns each reply into typed values, and failures into
 * phases or error lines. `prepare_cycle` fetches the web payload and issues the task before a
 * fill, `release_portal_login` gets the stored login, and `record_results` posts how the task
 * ended. They share the RunContext: the payload fetch fills in the receipt, `as_of` and
 * `creating`, which later calls and failure records read, so it has to come first. Calls under
 * `tovane_base_url` carry the Tovane token, those under `account_base_url` the Zirvan token. A
 * failure while recording is only written as a line and does not change the run's course.
 */
#include "flow/run_calls.hpp"

#include <cstdio>

#include "flow/web_result.hpp"
#include "quillet/support/http_client.hpp"
#include "quillet/support/json_read.hpp"
#include "quillet/support/random.hpp"

namespace quillet::portal::services {

asio::awaitable<ServiceResult<Payload>> fetch_web_payload(const RunServices& services, std::string tovane_token,
                                                          CreateConfirmation mode) {
  const std::string url = services.config->tovane_base_url + "/v0/applications/" +
                          path_segment(services.application_id) + "/tasks/" + path_segment(services.task_id) +
                          "/web-payload";
  // Stays empty unless a creation was confirmed, so an `ask` fetch carries no consent. `again`
  // sends both flags, `confirmed` only the first.
  std::optional<nlohmann::json> body;
  if (mode == CreateConfirmation::confirmed) body = nlohmann::json{{"confirm_create", true}};
  if (mode == CreateConfirmation::again)
    body = nlohmann::json{{"confirm_create", true}, {"confirm_create_again", true}};
  auto call = post_service_json(*services.client, url, std::move(tovane_token), std::move(body), true);
  auto reply = co_await std::move(call);
  if (!reply) co_return ServiceResult<Payload>(tl::unexpect, reply.error());
  auto payload = read_payload(*reply);
  // A reply that arrived but does not read as a payload is reported like a lost connection.
  if (!payload) co_return ServiceResult<Payload>(tl::unexpect, service_error::Network{});
  co_return std::move(*payload);
}

// Takes stage, receipt and creating as they stand in the context at the time of the call, so the
// context has to be brought up to date before a step that can fail.
PortalPhase failure_record(const RunContext& context, FailureKind kind) {
  PortalFailure failure;
  failure.reason = kind;
  failure.stage = context.stage;
  failure.support_ref = context.receipt_id;
  failure.create = context.creating;
  return failed_phase(std::move(failure));
}

PortalPhase failure_from_service_error(const RunContext& context, const ServiceError& error) {
  struct Phase {
    const RunContext& context;
    PortalPhase operator()(const service_error::Network&) const {
      return failure_record(context, FailureKind::network);
    }
    // Needs both the status and the code: a 409 with "not_ready" is `not_ready`, while a 409 with
    // another code, or a 500, is `service`.
    PortalPhase operator()(const service_error::Status& e) const {
      return failure_record(context,
                            e.status == 409 && e.code == "not_ready" ? FailureKind::not_ready : FailureKind::service);
    }
    PortalPhase operator()(const service_error::CreateUnconfirmed& e) const {
      return phase::CreateUnconfirmed{e.issued_at};
    }
    PortalPhase operator()(const service_error::CreateNeedsConfirmation&) const {
      return phase::CreateNeedsConfirmation{};
    }
  };
  // The visitor has one overload per kind of error and no catch-all, so a new kind does not
  // compile until a phase is chosen for it.
  return std::visit(Phase{context}, error);
}

// The reply text is handed back unread; `record_results` only looks at whether the call succeeded.
asio::awaitable<ServiceResult<std::string>> post_task_result(const RunContext& context, std::string zirvan_token,
                                                             nlohmann::json server_identity) {
  const std::string url = context.services.config->account_base_url + "/zirvan/v1/task-results";
  auto call =
      post_service_json(*context.services.client, url, std::move(zirvan_token), std::move(server_identity), false);
  co_return co_await std::move(call);
}

asio::awaitable<ServiceResult<WebResultReply>> post_web_result(const RunContext& context, std::string tovane_token,
                                                               const std::string& receipt_id, nlohmann::json body) {
  const std::string url = context.services.config->tovane_base_url + "/v0/applications/" +
                          path_segment(context.services.application_id) + "/receipts/" + path_segment(receipt_id) +
                          "/web-result";
  auto call = post_service_json(*context.services.client, url, std::move(tovane_token), std::move(body), true);
  auto reply = co_await std::move(call);
  if (!reply) co_return ServiceResult<WebResultReply>(tl::unexpect, reply.error());
  const auto read = json::parse_bounded(*reply);
  if (!read) co_return ServiceResult<WebResultReply>(tl::unexpect, service_error::Network{});
  const nlohmann::json& value = *read;
  WebResultReply out;
  // Valid JSON that is no object still counts as success and leaves `out` as constructed. A `next`
  // other than the text "fill" reads as false.
  if (value.is_object()) {
    if (const auto it = value.find("as_of"); it != value.end() && it->is_string()) out.as_of = it->get<std::string>();
    if (const auto it = value.find("next"); it != value.end()) out.next_is_fill = *it == "fill";
  }
  co_return out;
}

asio::awaitable<tl::expected<Issued, PortalPhase>> issue_task(const RunContext& context, std::string zirvan_token,
                                                              const Payload& payload) {
  using Out = tl::expected<Issued, PortalPhase>;
  const std::string url = context.services.config->account_base_url + "/zirvan/v1/tasks";
  auto call = post_service_json(*context.services.client, url, std::move(zirvan_token), payload.request, false);
  auto reply = co_await std::move(call);
  if (!reply) {
    // 422 has a meaning of its own when a task is issued, so it is picked out here, before the
    // mapping shared by the other calls.
    const auto* status = std::get_if<service_error::Status>(&reply.error());
    if (status != nullptr && status->status == 422)
      co_return Out(tl::unexpect, failure_record(context, FailureKind::not_open));
    co_return Out(tl::unexpect, failure_from_service_error(context, reply.error()));
  }
  const auto value = json::parse_bounded(*reply, json::k_max_depth, json::Keys::unique_outermost);
  if (!value) co_return Out(tl::unexpect, failure_record(context, FailureKind::network));
  auto issued = read_issued(*value);
  if (!issued) co_return Out(tl::unexpect, failure_record(context, FailureKind::network));
  co_return std::move(*issued);
}

asio::awaitable<tl::expected<CycleInputs, PortalPhase>> prepare_cycle(RunContext& context, const Tokens& tokens) {
  using Out = tl::expected<CycleInputs, PortalPhase>;
  auto fetch = fetch_web_payload(context.services, tokens.tovane, context.create_mode);
  auto fetched = co_await std::move(fetch);
  if (!fetched) co_return Out(tl::unexpect, failure_from_service_error(context, fetched.error()));
  // Set before the task is issued, so that a failure from `issue_task` already carries this
  // payload's receipt and creating flag.
  context.receipt_id = fetched->receipt_id;
  context.as_of = fetched->as_of;
  context.creating = fetched->step == PayloadStep::create;
  // Stops before a task is issued: a creation step needs the representative's confirmation first,
  // and the phase returned asks for it.
  if (context.creating && context.create_mode == CreateConfirmation::ask) {
    co_return Out(tl::unexpect, phase::CreateNeedsConfirmation{});
  }
  auto issue = issue_task(context, tokens.zirvan, *fetched);
  auto issued = co_await std::move(issue);
  if (!issued) co_return Out(tl::unexpect, std::move(issued.error()));
  // Read from the same token the task was issued with; the caller hands the claims to
  // `start_runtime`.
  std::optional<RuntimeAccountClaims> claims = read_token_claims(tokens.zirvan);
  if (!claims) co_return Out(tl::unexpect, failure_record(context, FailureKind::service));
  co_return CycleInputs{std::move(*fetched), std::move(*issued), std::move(*claims)};
}

// Returns the login, LoginMissing or a failure phase. It loops only when the service asks for a
// fresh web payload: the first "web_payload_required" sets the flag, fetches and tries again, and
// a second one ends as a failure. The flag belongs to the caller, so the limit of one fetch also
// holds across several calls that pass the same flag.
asio::awaitable<ReleaseOutcome> release_portal_login(RunContext& context, Payload& payload,
                                                     bool& payload_fetched_again) {
  for (;;) {
    // Read anew on each pass, so that a token replaced in the shared state meanwhile is used for
    // the retry.
    const Tokens tokens = current_run_tokens(*context.shared);
    const std::string url = context.services.config->tovane_base_url + "/v0/applications/" +
                            path_segment(context.services.application_id) + "/portal-credentials/release";
    auto call = post_service_json(*context.services.client, url, tokens.tovane,
                                  nlohmann::json{{"task_id", context.services.task_id}}, false);
    auto reply = co_await std::move(call);
    if (reply) {
      auto released = read_released(*reply);
      // The body holds the username and password in plain text. It is wiped before the result is
      // tested, so an unreadable reply is cleared as well.
      support::wipe_secret(*reply);
      if (!released) co_return failure_from_service_error(context, service_error::Network{});
      co_return std::move(*released);
    }
    const auto* status = std::get_if<service_error::Status>(&reply.error());
    // Not a failure: it is returned as its own outcome, so the caller can wait for the
    // representative to store a login.
    if (status != nullptr && status->status == 409 && status->code == "portal_credential_missing") {
      co_return LoginMissing{};
    }
    if (status == nullptr || status->status != 409 || status->code != "web_payload_required" || payload_fetched_again) {
      co_return failure_from_service_error(context, reply.error());
    }
    payload_fetched_again = true;
    // `prepare_cycle` lets a creation through only when it was confirmed, so fetching its payload
    // a second time is sent as `again`. Other fills keep the run's mode.
    const CreateConfirmation mode = context.creating ? CreateConfirmation::again : context.create_mode;
    auto fetch = fetch_web_payload(context.services, tokens.tovane, mode);
    auto fetched = co_await std::move(fetch);
    if (!fetched) co_return failure_from_service_error(context, fetched.error());
    payload = std::move(*fetched);
    // The context has to follow the new payload, or the results would be posted to the receipt of
    // the old one.
    context.receipt_id = payload.receipt_id;
    context.as_of = payload.as_of;
    context.creating = payload.step == PayloadStep::create;
  }
}

ErrorLines standard_error_lines() {
  return [](std::string_view line) {
    // Written by length, since a string_view need not end in a null character.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
}

asio::awaitable<void> record_results(RunContext& context, Tokens tokens, nlohmann::json result,
                                     std::optional<nlohmann::json> server_identity,
                                     std::optional<nlohmann::json> readback, ErrorLines lines) {
  // Cleared first, so that a return without a recorded web result leaves no request for a next
  // fill from an earlier one; `task_end_outcome` reads it.
  context.next_is_fill = false;
  // An identity that is no object counts as absent, both for the task result and for the web
  // result body.
  if (server_identity && !server_identity->is_object()) server_identity.reset();

  if (server_identity) {
    auto call = post_task_result(context, tokens.zirvan, *server_identity);
    auto recorded = co_await std::move(call);
    // A failed task result is only reported; the web result below is still sent.
    if (!recorded) lines("portal: task result not recorded by Zirvan (" + service_error_text(recorded.error()) + ")\n");
  }

  // The receipt is part of the web result's address, so without one there is nowhere to post.
  if (!context.receipt_id) co_return;
  const std::string receipt_id = *context.receipt_id;
  nlohmann::json body =
      build_web_result(result, server_identity ? &*server_identity : nullptr, readback ? &*readback : nullptr);
  const auto apply = [&context](const WebResultReply& reply) {
    // `as_of` is replaced only when the reply brings one, whereas `next_is_fill` is taken from
    // every recorded reply.
    if (reply.as_of) context.as_of = reply.as_of;
    context.next_is_fill = reply.next_is_fill;
  };
  // `body` is passed as a copy, because it may be trimmed and sent again below.
  auto first_call = post_web_result(context, tokens.tovane, receipt_id, body);
  auto first = co_await std::move(first_call);
  if (first) {
    apply(*first);
    co_return;
  }
  const auto* refused = std::get_if<service_error::Status>(&first.error());
  const bool has_failure_fields = body.contains("failure_code") || body.contains("failure_form");
  // One retry, and only when dropping the fields can change the answer. A 400 for a body with
  // "failure_code" is sent again without both fields; a 400 for a body with neither, or a 500,
  // goes straight to the last line.
  if (refused && refused->status == 400 && has_failure_fields) {
    lines("portal: web result refused with its failure fields; sending it without them\n");
    body.erase("failure_code");
    body.erase("failure_form");
    auto second_call = post_web_result(context, tokens.tovane, receipt_id, body);
    auto second = co_await std::move(second_call);
    if (second) {
      apply(*second);
      co_return;
    }
    lines("portal: web result not recorded by Tovane (" + service_error_text(second.error()) + ")\n");
    co_return;
  }
  lines("portal: web result not recorded by Tovane (" + service_error_text(first.error()) + ")\n");
}

// Records a task that ended without a runtime result. With no server identity the task result post
// is skipped, and just the web result goes out, if there is a receipt.
asio::awaitable<void> record_cancelled(RunContext& context, Tokens tokens, ErrorLines lines) {
  auto record = record_results(context, std::move(tokens), nlohmann::json{{"status", "cancelled"}}, std::nullopt,
                               std::nullopt, std::move(lines));
  co_await std::move(record);
}

}  // namespace quillet::portal::services
