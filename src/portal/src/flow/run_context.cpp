/*
 * Builds the state one portal run keeps, clears what belongs to a single fill, and reads the reply
 * of a task issue. The constructor draws the hash keys once, so fingerprints made with them can be
 * compared within one context but not between contexts. The reader builds its result in a local
 * value and hands it out only after the required fields have passed.
 */
#include "flow/run_context.hpp"

#include <cstring>

#include "quillet/support/random.hpp"

namespace quillet::portal {
namespace {

// The random bytes become two 64-bit keys by a plain memory copy. The byte buffer is wiped because
// it holds the same secret as the keys.
std::array<std::uint64_t, 2> draw_hash_keys() {
  std::array<std::uint8_t, 16> bytes{};
  if (!support::try_random_bytes(bytes)) throw support::RandomSourceFailure();
  std::array<std::uint64_t, 2> keys{};
  std::memcpy(keys.data(), bytes.data(), bytes.size());
  support::detail::wipe(bytes);
  return keys;
}

}  // namespace

RunContext::RunContext(RunServices run_services, std::shared_ptr<RunShared> run_shared, AnswerReceiver receiver,
                       std::optional<PagePdfTarget> target, bool show, CreateConfirmation mode)
    : services(std::move(run_services)),
      shared(std::move(run_shared)),
      answers(std::move(receiver)),
      page_pdf_target(std::move(target)),
      show_browser(show),
      hash_keys(draw_hash_keys()),
      create_mode(mode) {}

// `rejected_login` is left in place, so the fingerprint outlives the fill that set it.
void begin_fill(RunContext& context) {
  context.saved_readback.reset();
  context.pending_phase.reset();
}

Result<Issued> read_issued(const nlohmann::json& value) {
  const bool array = value.is_array();
  if (array) {
    if (value.size() != 5) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct Issued with 5 elements");
    }
  } else if (!value.is_object()) {
    return fail(std::string("invalid type: ") + value.type_name() + ", expected struct Issued");
  }
  // The exact length check above keeps indexes 0 to 4 in range for an array.
  const auto field = [&](const char* name, std::size_t index) -> const nlohmann::json* {
    if (array) return &value[index];
    auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
  };
  Issued issued;
  for (auto [name, index, out] :
       {std::tuple{"task_id", 0u, &issued.task_id}, std::tuple{"run_id", 1u, &issued.run_id}}) {
    const nlohmann::json* text = field(name, index);
    if (!text) return fail(std::string("missing field `") + name + "`");
    if (!text->is_string()) return fail(std::string("invalid type: ") + text->type_name() + ", expected a string");
    *out = text->get<std::string>();
  }
  // A capsule of null is accepted; only an object without the key fails.
  const nlohmann::json* capsule = field("capsule", 2);
  if (!capsule) return fail("missing field `capsule`");
  issued.capsule = *capsule;
  if (const nlohmann::json* p = field("preparation", 3); p && !p->is_null()) issued.preparation = *p;
  if (const nlohmann::json* l = field("login_capsule", 4); l && !l->is_null()) issued.login_capsule = *l;
  return issued;
}

}  // namespace quillet::portal
