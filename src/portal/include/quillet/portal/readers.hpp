#pragma once
// Readers of the portal commands' JSON arguments. A failure carries the reader's own text (for
// example "missing field `zirvan`"), which the dispatcher puts after "invalid args `{key}` for
// command `{command}`: ". The texts never repeat a value that was given, so no token or code
// reaches an error text. Pure; any thread.
#include <nlohmann/json.hpp>

#include "quillet/portal/run_shared.hpp"
#include "quillet/support/result.hpp"

namespace quillet::portal {

/// {"tovane": text, "zirvan": text} (other keys ignored) or [tovane, zirvan].
[[nodiscard]] Result<Tokens> read_tokens(const nlohmann::json& value);

/// {"show_browser": boolean, "page_pdf": text or null (absent = null), "create": "ask" |
/// "confirmed" | "again"} (other keys ignored) or the three values as an array.
[[nodiscard]] Result<StartOptions> read_start_options(const nlohmann::json& value);

/// {"kind": "code", "value": text} or {"kind": "resend" | "relogin" | "finish" | "cancel"}
/// (other keys ignored).
[[nodiscard]] Result<Answer> read_answer(const nlohmann::json& value);

}  // namespace quillet::portal
