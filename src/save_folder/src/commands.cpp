/*
 * Takes each command from its checks to the disk and back to a JSON value or a failure text.
 * Commands that need a folder resolve Downloads before they open a dialog or touch a file. The
 * pool jobs capture coroutine locals by reference, which works because the coroutine awaits each
 * job and its frame keeps them alive meanwhile. Choosing a folder takes two jobs, one waiting for
 * the picker and one storing the choice, while opening and revealing share a helper that checks
 * the path and acts on it in one job.
 */
#include "quillet/save_folder/commands.hpp"

#include <fcntl.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <future>
#include <memory>

#include "quillet/common/app_home.hpp"
#include "quillet/save_folder/names.hpp"
#include "quillet/support/runtime.hpp"

namespace quillet::save_folder {
namespace fs = std::filesystem;
namespace {

// This is 8,590,983,168 bytes, so a machine that reports exactly 8 GiB is still below it. The ULL
// suffix keeps the product from overflowing int.
constexpr std::uint64_t concurrency_memory_limit = 8ULL * 1024 * 1024 * 1024 + 1024 * 1024;

std::string system_text(const std::error_code& ec) { return common::os_error_text(ec.value()); }

nlohmann::ordered_json view_json(const EffectiveFolder& effective, const KnownFolders& folders) {
  return save_folder_view(effective, folders.home());
}

/// True when `inner` equals `root` or lies below it, comparing whole components.
bool starts_with_components(const fs::path& inner, const fs::path& root) {
  // Both paths should be canonical, since ".." is compared like any other name. With root /a/b,
  // /a/b/c matches but /a/bc does not, which a plain text prefix would accept.
  auto i = inner.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++i) {
    if (r->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *r) return false;
  }
  return true;
}

/// Waits on the calling (blocking-pool) thread for the picker's answer. A picker that drops its
/// callback without calling it counts as cancelled.
std::optional<fs::path> wait_for_pick(const FolderPicker& picker, std::string title, fs::path start) {
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto promise = std::make_shared<std::promise<std::optional<fs::path>>>();
  auto answer = promise->get_future();
  // Only the callback holds the promise, so a dropped callback breaks it and ends the wait.
  picker(std::move(title), std::move(start), [promise = std::move(promise)](std::optional<fs::path> chosen) {
    try {
      promise->set_value(std::move(chosen));
    } catch (const std::future_error&) {
      // answered twice: the first answer stands
    }
  });
  try {
    // Holds this pool thread until the callback is called or its last copy is destroyed. The
    // second case throws broken_promise, so a picker has to keep the callback while its dialog is
    // open.
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

Result<fs::path> accept_chosen_folder(const fs::path& picked) {
  std::error_code ec;
  // Resolves links and fails with the system's text when the folder no longer exists, so what gets
  // stored is an absolute path without links.
  fs::path canonical = fs::canonical(picked, ec);
  if (ec) return fail(system_text(ec));
  if (!fs::is_directory(canonical, ec)) return fail(not_a_folder_text);
  return canonical;
}

// A snapshot taken before the pool job starts, so a folder chosen meanwhile does not change the
// roots of a check already under way.
struct LaunchInput {
  fs::path default_folder;
  std::optional<fs::path> stored;
};

Result<LaunchInput> launch_input(const SaveFolderState& state, const KnownFolders& folders) {
  auto def = folders.downloads();
  if (!def) return tl::make_unexpected(def.error());
  return LaunchInput{*def, state.stored_folder()};
}

}  // namespace

Result<nlohmann::ordered_json> save_folder(const SaveFolderState& state, const KnownFolders& folders) {
  const auto stored = state.stored_folder();
  auto def = folders.downloads();
  if (!def) return tl::make_unexpected(def.error());
  return view_json(effective_save_folder(stored, *def), folders);
}

int concurrency_for_memory(std::optional<std::uint64_t> total_bytes) {
  // The conditional binds more loosely than &&, so 2 needs all three conditions: 4 GiB gives 2,
  // while zero, an unknown size or exactly the limit gives 3.
  return total_bytes && *total_bytes > 0 && *total_bytes < concurrency_memory_limit ? 2 : 3;
}

Result<nlohmann::ordered_json> recommended_concurrency() {
  // Initialisation of a static local runs once even when several threads arrive together.
  static const int value = [] {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return concurrency_for_memory(std::nullopt);
    // totalram counts units of mem_unit bytes: 2,097,152 units of 4096 make 8 GiB. A unit of 0 is
    // read as 1, since multiplying by it would make the memory look unknown.
    const std::uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
    return concurrency_for_memory(static_cast<std::uint64_t>(info.totalram) * unit);
  }();
  return nlohmann::ordered_json(value);
}

asio::awaitable<Result<nlohmann::ordered_json>> choose_save_folder(SaveFolderState& state, std::string title,
                                                                   FolderPicker picker, asio::thread_pool& pool,
                                                                   const KnownFolders& folders) {
  auto def = folders.downloads();
  if (!def) co_return tl::make_unexpected(def.error());
  // When the stored folder is gone this is Downloads, so the picker is not asked to start in a
  // missing place.
  const fs::path start = effective_save_folder(state.stored_folder(), *def).folder;

  const auto picked = co_await support::run_blocking(
      pool, [&picker, &title, &start] { return wait_for_pick(picker, std::move(title), start); });
  // Cancelling is a success that answers null, and nothing has been stored by this point.
  if (!picked) co_return nlohmann::ordered_json(nullptr);

  auto stored = co_await support::run_blocking(pool, [&state, &picked]() -> Result<fs::path> {
    auto folder = accept_chosen_folder(*picked);
    if (!folder) return folder;
    // Reached only with an accepted folder; when persisting fails, the earlier choice stays in
    // force.
    if (auto persisted = state.persist(*folder); !persisted) return tl::make_unexpected(persisted.error());
    return folder;
  });
  if (!stored) co_return tl::make_unexpected(stored.error());

  // Both folders are read afresh because either may have changed while the dialog was open. With
  // overlapping calls the view shows the folder stored last.
  auto now_default = folders.downloads();
  if (!now_default) co_return tl::make_unexpected(now_default.error());
  co_return view_json(effective_save_folder(state.stored_folder(), *now_default), folders);
}

std::vector<fs::path> allowed_roots(const fs::path& default_folder, const std::optional<fs::path>& stored) {
  std::vector<fs::path> roots{default_folder};
  // Only the current choice is added, so a file saved into an earlier chosen folder counts as
  // outside unless it lies under one of these two.
  if (stored) roots.push_back(*stored);
  return roots;
}

Result<fs::path> check_saved_path(std::string_view path, const std::vector<fs::path>& roots) {
  if (path.empty()) return fail(path_required_text);
  std::error_code ec;
  // Links and ".." are resolved before the comparison, so a link in Downloads that points to
  // /etc/hosts is judged as /etc/hosts. A path that does not exist fails here.
  const fs::path target = fs::canonical(fs::path(std::string(path)), ec);
  if (ec) return fail(system_text(ec));
  for (const auto& root : roots) {
    const fs::path canonical_root = fs::canonical(root, ec);
    if (ec) continue;
    if (!starts_with_components(target, canonical_root)) continue;
    // Tested after containment: a folder outside the roots is reported as outside, one inside them
    // as not a regular file.
    if (!fs::is_regular_file(target, ec)) return fail(not_regular_file_text);
    return target;
  }
  return fail(outside_folder_text);
}

namespace {

/// Checks `path` on the pool against the folders a file may have been saved into, then hands the
/// file to `act` there; answers null once `act` has succeeded.
asio::awaitable<Result<nlohmann::ordered_json>> act_on_saved_file(const SaveFolderState& state, std::string path,
                                                                  asio::thread_pool& pool, const KnownFolders& folders,
                                                                  std::function<Result<void>(const fs::path&)> act) {
  // Runs before the path is looked at, so without a Downloads folder even an empty path fails with
  // "unknown path".
  auto input = launch_input(state, folders);
  if (!input) co_return tl::make_unexpected(input.error());
  co_return co_await support::run_blocking(pool, [&]() -> Result<nlohmann::ordered_json> {
    auto file = check_saved_path(path, allowed_roots(input->default_folder, input->stored));
    if (!file) return tl::make_unexpected(file.error());
    // `act` receives the canonical path from the check, not the text of the request, so it acts on
    // the very path that was checked.
    if (auto done = act(*file); !done) return tl::make_unexpected(done.error());
    return nlohmann::ordered_json(nullptr);
  });
}

}  // namespace

asio::awaitable<Result<nlohmann::ordered_json>> open_saved_file(const SaveFolderState& state, std::string path,
                                                                Launcher& launcher, asio::thread_pool& pool,
                                                                const KnownFolders& folders) {
  co_return co_await act_on_saved_file(state, std::move(path), pool, folders,
                                       [&launcher](const fs::path& file) -> Result<void> {
                                         // Has to come before open. As the path is canonical, a
                                         // link with a harmless name is judged by its target. The
                                         // test reads the file, which is why it runs inside the
                                         // pool job.
                                         if (is_launchable_program(file)) return fail(refusing_program_text);
                                         return launcher.open(file);
                                       });
}

asio::awaitable<Result<nlohmann::ordered_json>> reveal_in_folder(const SaveFolderState& state, std::string path,
                                                                 Launcher& launcher, asio::thread_pool& pool,
                                                                 const KnownFolders& folders) {
  // No program test here, because revealing shows the file in its folder without opening it.
  co_return co_await act_on_saved_file(state, std::move(path), pool, folders,
                                       [&launcher](const fs::path& file) { return launcher.reveal(file); });
}

Result<fs::path> write_unique_file(const fs::path& folder, std::string_view name, std::span<const std::uint8_t> bytes) {
  for (const auto& candidate : unique_name_candidates(folder, name)) {
    // O_EXCL makes the test for an existing name and the creation one step, so two downloads of
    // the same name cannot get the same file. The process's umask reduces the mode 0666.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
    if (fd < 0) {
      // Only a taken name moves on to the next candidate, such as "a (1).txt" after "a.txt". Other
      // errors, like a missing folder, end the search at once.
      if (errno == EEXIST) continue;
      return fail(common::os_error_text(errno));
    }
    std::size_t done = 0;
    int write_error = 0;
    // write may take fewer bytes than asked: of 10 bytes it may take 6, and the next round sends
    // the other 4. An empty body skips the loop and leaves an empty file.
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        // A signal interrupted the call before it wrote anything, so the same bytes are tried
        // again.
        if (errno == EINTR) continue;
        write_error = errno;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    // close runs in either case and can itself report a late write error. An error from write is
    // kept, as it came first.
    if (::close(fd) != 0 && write_error == 0) write_error = errno;
    if (write_error != 0) {
      ::unlink(candidate.c_str());
      return fail(common::os_error_text(write_error));
    }
    return candidate;
  }
  return fail(too_many_files_text);
}

asio::awaitable<Result<nlohmann::ordered_json>> save_download(const SaveFolderState& state, framework::Payload body,
                                                              framework::Headers headers, asio::thread_pool& pool,
                                                              const KnownFolders& folders) {
  const auto* bytes = std::get_if<framework::Bytes>(&body);
  if (bytes == nullptr) co_return fail(expected_bytes_text);

  // Points into `headers`, which the coroutine holds by value, so it stays valid. The key must
  // match exactly in lower case, and the first match wins.
  const std::string* encoded = nullptr;
  for (const auto& [key, value] : headers) {
    if (key == "x-filename") {
      encoded = &value;
      break;
    }
  }
  if (encoded == nullptr) co_return fail(missing_file_name_text);
  // Checks the text while it is still encoded. A raw byte outside printable ASCII makes the header
  // count as missing, not as an invalid name.
  for (const char c : *encoded) {
    const auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 32 && u <= 126))) co_return fail(missing_file_name_text);
  }
  // Decoding has to come first: "..%2Fa.txt" becomes "../a.txt" and then "a.txt". In the other
  // order the encoded slash would survive into the name.
  const auto name = safe_file_name(percent_decode(*encoded));
  if (!name) co_return fail(invalid_file_name_text);

  const auto stored = state.stored_folder();
  auto def = folders.downloads();
  if (!def) co_return tl::make_unexpected(def.error());
  const fs::path folder = effective_save_folder(stored, *def).folder;

  auto written = co_await support::run_blocking(pool, [&] {
    // The default folder is the system's Downloads folder, which a new account may not have made
    // yet; a chosen folder that has gone is never made again (the write falls back to Downloads).
    if (folder == *def) {
      std::error_code ignored;  // a failure shows in the write that follows, with the system's text
      fs::create_directories(folder, ignored);
    }
    return write_unique_file(folder, *name, *bytes);
  });
  if (!written) co_return tl::make_unexpected(written.error());
  // nlohmann's dump throws on text that is not valid UTF-8, so such bytes are replaced. The answer
  // then differs from the real path on disk.
  co_return nlohmann::ordered_json(lossy_utf8(written->native()));
}

}  // namespace quillet::save_folder
