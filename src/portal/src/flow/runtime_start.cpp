/*
 * Starts the runtime for a cycle and holds the helpers around it: account claims from a token,
 * folder clean-up, login fingerprints and page PDF paths. A start checks the executable, makes a
 * fresh run folder, launches, then checks the contract before the client goes to the caller. Once
 * the folder exists, each failure path must also get rid of it, directly before a client exists
 * and through the runtime's shutdown afterwards. The hash functions work on plain 64-bit values
 * and keep no state between calls.
 */
#include "quillet/portal/runtime_start.hpp"

#include <sys/stat.h>

#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

#include "quillet/common/text.hpp"
#include "quillet/portal/stale_cleanup.hpp"
#include "quillet/save_folder/names.hpp"
#include "quillet/support/base64.hpp"
#include "quillet/support/json_read.hpp"
#include "quillet/support/random.hpp"

namespace quillet::portal {
namespace {

constexpr std::size_t k_max_claims_depth = 128;

// stat follows symbolic links, so a link to a regular file counts. An absent path, a failed stat
// or a folder gives false.
bool is_regular_file(const std::optional<std::filesystem::path>& path) {
  if (!path) return false;
  struct stat st {};
  return ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// `b` must be 1 to 63, since a shift by 64 is undefined; the callers use 13 to 32.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// One SipHash mixing round on four words. Additions wrap modulo 2^64, and each step uses values
// changed by earlier ones, so reordering them changes every fingerprint.
struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

// Reads `n` bytes, at most 8, lowest byte first whatever the machine's byte order: the bytes 01 02
// give 0x0201. With `n` 0 nothing is read and the result is 0.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

}  // namespace

// Takes the claims from the piece after the first dot, up to the second dot or the end: "a.b.c"
// and "a.b" both give "b". Both references must be texts; one alone gives none.
std::optional<RuntimeAccountClaims> read_token_claims(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view piece = token.substr(first + 1);
  if (const auto second = piece.find('.'); second != std::string_view::npos) piece = piece.substr(0, second);
  while (!piece.empty() && piece.back() == '=') piece.remove_suffix(1);
  // Trailing "=" signs are gone by now, so padded and unpadded pieces decode alike.
  auto bytes = support::base64url_decode(piece);
  if (!bytes) return std::nullopt;

  const auto read = json::parse_bounded(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
                                        k_max_claims_depth);
  if (!read || !read->is_object()) return std::nullopt;
  const nlohmann::json& claims = *read;
  auto user = claims.find("platform_user_ref");
  auto account = claims.find("platform_account_ref");
  if (user == claims.end() || account == claims.end() || !user->is_string() || !account->is_string()) {
    return std::nullopt;
  }
  return RuntimeAccountClaims{user->get<std::string>(), account->get<std::string>()};
}

// Processes are killed first, because one still running could write into the tree while it is
// being removed.
void clean_up_run_folder(const std::filesystem::path& run_folder) {
  kill_stale_runtimes(run_folder);
  remove_tree_no_follow(run_folder);
}

asio::awaitable<tl::expected<zirvan::RuntimeClient, LaunchFailure>> start_runtime(
    const PortalConfig& config, const RuntimeAccountClaims& claims, zirvan::RuntimeEnvironment environment,
    zirvan::AnswerWatch* answers) {
  using Failed = tl::unexpected<LaunchFailure>;
  // Checked before anything is created, so this return has nothing to clean up.
  if (!is_regular_file(config.runtime_path)) co_return Failed(LaunchFailure::missing);

  auto name = support::try_random_hex(4);
  if (!name) co_return Failed(LaunchFailure::start_failed);
  const std::filesystem::path run_folder = config.runs_dir / *name;
  zirvan::LaunchRequest request;
  request.runtime_path = *config.runtime_path;
  request.run_folder = run_folder;
  request.state_folder = run_folder / "state";
  request.profile_folder = run_folder / "profile";
  // Creating the first folder also creates the run folder above it. If the second fails, the first
  // is already on disk, so the whole run folder is removed.
  for (const auto& folder : {request.state_folder, request.profile_folder}) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      remove_tree_no_follow(run_folder);
      co_return Failed(LaunchFailure::start_failed);
    }
  }
  ::chmod(run_folder.c_str(), 0700);

  auto token = support::random_run_token();
  if (!token) {
    remove_tree_no_follow(run_folder);
    co_return Failed(LaunchFailure::start_failed);
  }
  request.run_token = std::move(*token);
  request.expected_issuer = config.expected_issuer;
  request.expected_user_ref = claims.user_ref;
  request.expected_account_ref = claims.account_ref;

  // `request` is moved away here; the separate `run_folder` copy is what the clean-up below relies
  // on.
  auto launch = zirvan::launch_runtime(std::move(request), std::move(environment), answers);
  auto client = co_await std::move(launch);
  // A cancelled launch keeps its own value because after_launch_failure ends the run for it
  // instead of counting a loss.
  if (!client) {
    remove_tree_no_follow(run_folder);
    co_return Failed(client.error() == zirvan::LaunchError::cancelled ? LaunchFailure::cancelled
                                                                      : LaunchFailure::start_failed);
  }

  auto check = zirvan::check_runtime_contract(*client);
  const zirvan::ContractCheck contract = co_await std::move(check);
  // On acceptance the running client passes to the caller, who then owns its shutdown. Otherwise
  // it must be shut down here; a rejected contract ends the run, while any other result counts as
  // a failed start that may be tried again.
  if (contract == zirvan::ContractCheck::accepted) co_return std::move(*client);
  // The shutdown's own clean-up removes the run folder.
  auto shutdown = zirvan::shutdown_runtime(std::move(*client));
  co_await std::move(shutdown);
  co_return Failed(contract == zirvan::ContractCheck::rejected ? LaunchFailure::incompatible
                                                               : LaunchFailure::start_failed);
}

// SipHash with `c` rounds for each 8-byte block and `d` rounds at the end. For 21 bytes `whole` is
// 16, so two blocks go through the loop and 5 bytes remain.
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::string_view bytes, int c, int d) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    const std::uint64_t m = load_le(p + i, 8);
    s.v3 ^= m;
    for (int r = 0; r < c; ++r) s.round();
    s.v0 ^= m;
  }
  // The last block carries the length's low byte on top and the remaining 0 to 7 bytes below, so
  // they cannot overlap. For 21 bytes the top byte is 0x15. Empty input still gets this block.
  const std::uint64_t last = (std::uint64_t{bytes.size() & 0xFF} << 56) | load_le(p + whole, bytes.size() - whole);
  s.v3 ^= last;
  for (int r = 0; r < c; ++r) s.round();
  s.v0 ^= last;
  s.v2 ^= 0xFF;
  for (int r = 0; r < d; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// A 0xFF byte, which UTF-8 text never contains, closes each part, so "ab" with "c" and "a" with
// "bc" hash different bytes. The reserve covers both parts and the two markers: growing the string
// later could leave an unwiped copy of the password in freed memory.
std::uint64_t login_fingerprint(const std::array<std::uint64_t, 2>& keys, std::string_view username,
                                std::string_view password) {
  std::string bytes;
  bytes.reserve(username.size() + password.size() + 2);
  bytes.append(username).push_back('\xFF');
  bytes.append(password).push_back('\xFF');
  const std::uint64_t fingerprint = siphash(keys[0], keys[1], bytes, 1, 3);
  support::wipe_secret(bytes);
  return fingerprint;
}

std::optional<std::filesystem::path> choose_page_pdf_path(const PagePdfTarget& target) {
  for (const auto& candidate : save_folder::unique_name_candidates(target.folder, target.file_name)) {
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link also counts as a taken name.
    if (::lstat(candidate.c_str(), &st) != 0) return candidate;
  }
  return std::nullopt;
}

// Accepts a reported PDF only if one was requested, it has pages and its path is the requested
// text exactly; another spelling of the same path is refused. The ending is compared without
// regard to case, so ".PDF" passes.
std::optional<PagePdf> accept_page_pdf(const PagePdf& reported, const std::optional<std::filesystem::path>& requested) {
  if (!requested || reported.pages == 0) return std::nullopt;
  if (reported.path != requested->string()) return std::nullopt;
  if (!common::ascii_iends_with(reported.path, ".pdf")) return std::nullopt;
  return reported;
}

}  // namespace quillet::portal
