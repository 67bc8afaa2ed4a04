#pragma once
// Atomic replacement of one of the shell's own files.
#include <filesystem>
#include <string_view>

#include "quillet/support/result.hpp"

namespace quillet::common {

/// Writes `bytes` to a new temporary file (mode 0600) beside `target`, flushes it to disk, renames
/// it over `target` and flushes the folder. The temporary file is "." + `name` + ".tmp." + a
/// random UUID; it is removed again on failure, and `target` keeps its old content (or stays
/// absent). The parent folder is not created. Fails with "path has no parent directory",
/// "refusing symlink directory: " + parent, "path is not a directory: " + parent,
/// "refusing symlink: " + target, "refusing non-regular file: " + target, or the system's text.
/// Callable from any thread; blocks.
[[nodiscard]] Result<void> atomic_write(const std::filesystem::path& target, std::string_view name,
                                        std::string_view bytes);

/// Removes the temporaries that interrupted writes of `name` left in `folder`: files named
/// "." + `name` + ".tmp." + a UUID, owned by this user, that no writer holds (a writer keeps its
/// temporary locked until the rename). Links and other files are left alone. Returns how many were
/// removed; never fails. `atomic_write` calls it before each write. Blocks.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder, std::string_view name);

/// The start-up clean-up of the app home's own files (the machine-identity fallback and the sealed
/// refresh token): `remove_stale_temporaries` for each. Never fails. Blocks.
void remove_stale_app_home_temporaries();

/// As above, with the target's own file name as `name`.
[[nodiscard]] Result<void> atomic_write(const std::filesystem::path& target, std::string_view bytes);

}  // namespace quillet::common
