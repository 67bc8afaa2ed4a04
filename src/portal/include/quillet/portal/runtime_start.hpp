#pragma once
// Starting a run's automation runtime: the two account claims of the runtime-service token that
// the runtime is told to expect, the run folder with its "state" and "profile" folders, the launch
// and the contract check; and the small pieces the fill works with beside it: the fingerprint of a
// rejected portal login and the page PDF's file name.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "quillet/portal/registry.hpp"
#include "quillet/portal/run_shared.hpp"
#include "quillet/zirvan/async_client.hpp"

namespace quillet::portal {

/// The claims "platform_user_ref" and "platform_account_ref" of the runtime-service token.
struct RuntimeAccountClaims {
  std::string user_ref;
  std::string account_ref;
  friend bool operator==(const RuntimeAccountClaims&, const RuntimeAccountClaims&) = default;
};

/// The claims of `token`: its second dot-separated piece, without trailing '=', decoded as URL-safe
/// base64 without padding, one JSON object (at most 128 levels deep) holding both claims as
/// strings. None for anything else. Pure; any thread.
[[nodiscard]] std::optional<RuntimeAccountClaims> read_token_claims(std::string_view token);

/// Why a runtime could not be started, and what the run makes of it.
enum class LaunchFailure {
  missing,       ///< no runtime executable: failed, executor_missing
  incompatible,  ///< the contract check refused it: failed, executor_incompatible
  start_failed,  ///< any other failure: a runtime loss
  cancelled,     ///< the representative stopped the run while the runtime was starting
};

/// The runtime's clean-up once it has exited: every process left with `run_folder` in its command
/// line or as its working folder is stopped, then the folder is removed (links never followed).
/// Blocking.
void clean_up_run_folder(const std::filesystem::path& run_folder);

/// Starts a runtime for `claims`: checks that `config.runtime_path` is a regular file (missing
/// otherwise, and nothing is created), creates a new run folder under `config.runs_dir` with its
/// "state" and "profile" folders, draws the run token, launches the runtime and checks its
/// contract. Every failure after the folder was made removes it again; a runtime that was launched
/// is shut down first. `answers` (optional) is watched while the runtime starts: a cancel there
/// ends the start as cancelled.
[[nodiscard]] asio::awaitable<tl::expected<zirvan::RuntimeClient, LaunchFailure>> start_runtime(
    const PortalConfig& config, const RuntimeAccountClaims& claims, zirvan::RuntimeEnvironment environment,
    zirvan::AnswerWatch* answers = nullptr);

/// SipHash-1-3 keyed with `keys` over the username, 0xFF, the password and 0xFF: the only trace of
/// a rejected login that a run keeps. Pure; any thread.
[[nodiscard]] std::uint64_t login_fingerprint(const std::array<std::uint64_t, 2>& keys, std::string_view username,
                                              std::string_view password);

/// SipHash with `c` compression and `d` finalisation rounds (1-3 for the fingerprint, 2-4 the
/// common variant). Pure.
[[nodiscard]] std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::string_view bytes, int c, int d);

/// Where the filled page is saved: the first candidate name in the target's folder that does not
/// exist (a link counts as existing, whatever it points to); none when all 1000 exist. Touches the
/// disk; any thread.
[[nodiscard]] std::optional<std::filesystem::path> choose_page_pdf_path(const PagePdfTarget& target);

/// The page PDF a runtime reports, accepted only with pages above 0 and exactly at the path that
/// was asked for (which ends in ".pdf"); none otherwise, and always when none was asked for.
[[nodiscard]] std::optional<PagePdf> accept_page_pdf(const PagePdf& reported,
                                                     const std::optional<std::filesystem::path>& requested);

}  // namespace quillet::portal
