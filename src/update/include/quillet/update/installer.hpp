#pragma once
// Installing an update archive on Linux: the verified .tar.gz is unpacked into a new folder
// beside the install folder and swapped in for it in one rename.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "quillet/support/result.hpp"

namespace quillet::update {

inline constexpr std::string_view k_refused_entry = "refusing update archive entry: ";
inline constexpr std::string_view k_unpack_failed = "could not unpack the update: ";
inline constexpr std::string_view k_missing_executable = "the update does not contain ";
inline constexpr std::string_view k_unknown_install_dir = "the install folder is unknown";

/// Unpacks a gzip-compressed tar archive into the existing folder `dest`. Only regular files,
/// folders, and links that stay inside `dest` are written; an absolute name, a ".." component, a
/// link out of `dest`, a device, a fifo or a socket refuses the whole archive with k_refused_entry
/// and the entry's name. Permission bits are kept, set-id and sticky bits dropped. Blocking.
[[nodiscard]] Result<void> unpack_archive(std::span<const std::uint8_t> tar_gz, const std::filesystem::path& dest);

/// Unpacks `tar_gz` beside `install_dir`, checks that it holds `executable_name` as an
/// executable file, and swaps it in for `install_dir` atomically; the previous contents are
/// removed afterwards. On any failure `install_dir` is left as it was. Blocking.
[[nodiscard]] Result<void> install_archive(std::span<const std::uint8_t> tar_gz,
                                           const std::filesystem::path& install_dir, std::string_view executable_name);

}  // namespace quillet::update
