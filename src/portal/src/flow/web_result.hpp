#pragma once
// The web result of a portal task: the record of a task's outcome that the case service keeps
// with the payload receipt. Pure; any thread.
#include <nlohmann/json.hpp>

namespace quillet::portal {

/// The web-result body built from the task status record, the reply's "server_identity" (when
/// it is an object) and the readback the fill driver chose. Copied values are taken over
/// unchanged; the body is a generic object (keys in ascending byte order). Never fails.
[[nodiscard]] nlohmann::json build_web_result(const nlohmann::json& record, const nlohmann::json* server_identity,
                                              const nlohmann::json* readback);

}  // namespace quillet::portal
