#pragma once
// The per-user binding reference: a random value kept per signed-in user on this machine, which
// the interface sends with the token exchange for the runtime service so that the runtime's token
// is bound to this installation and this user. One file per user in "zirvan-binding" in the
// application's data folder.
#include <filesystem>
#include <string>
#include <string_view>

#include "quillet/support/result.hpp"

namespace quillet::portal {

inline constexpr const char* binding_folder_name = "zirvan-binding";
inline constexpr std::string_view binding_prefix = "zirvan_account_binding:";
/// The prefix and 64 lowercase hexadecimal digits.
inline constexpr std::size_t binding_value_length = 87;

/// Whether `text` is a binding value: exactly the prefix and 64 characters of "0123456789abcdef".
[[nodiscard]] bool is_binding_value(std::string_view text);

/// The file name for `user_id`: the first 32 lowercase hexadecimal digits of the SHA-256 of its
/// UTF-8 bytes.
[[nodiscard]] std::string binding_file_name(std::string_view user_id);

/// The binding value of `user_id` under `data_dir`, created (mode 0600, flushed to disk) the first
/// time. A stored file is never read through a symbolic link; one that is a link, not valid UTF-8
/// or not of the right form is replaced by a new value. Requests of this program take turns (a
/// lock on the folder); when another program creates the file first, its value is read back, checked, and returned
/// (read again a few times while it is still being written). Fails with the system's text. Blocks: call it on the
/// blocking pool.
[[nodiscard]] Result<std::string> binding_ref(const std::filesystem::path& data_dir, std::string_view user_id);

}  // namespace quillet::portal
