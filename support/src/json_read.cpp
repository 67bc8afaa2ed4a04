#include "quillet/support/json_read.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillet::json {
namespace {

// Builds the value from the parser's events, as the library's own builder does, but stops at the
// first container past the bound and never walks what it has built. (The library's parser with a
// callback, the usual way to see the depth, searches the enclosing container at the end of every
// object: an array of n objects costs n² steps.)
template <class J>
class BoundedBuilder {
 public:
  using string_t = typename J::string_t;

  BoundedBuilder(J& root, std::size_t max_depth, Keys keys) : m_root(root), m_max_depth(max_depth), m_keys(keys) {}

  bool null() { return put(J(nullptr)); }
  bool boolean(bool value) { return put(J(value)); }
  bool number_integer(typename J::number_integer_t value) { return put(J(value)); }
  bool number_unsigned(typename J::number_unsigned_t value) { return put(J(value)); }
  bool number_float(typename J::number_float_t value, const string_t& /*text*/) { return put(J(value)); }
  bool string(string_t& value) { return put(J(std::move(value))); }
  bool binary(typename J::binary_t& value) { return put(J::binary(std::move(value))); }
  bool start_object(std::size_t /*size*/) { return open(J::object()); }
  bool start_array(std::size_t /*size*/) { return open(J::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& key) {
    Frame& frame = m_stack.back();
    frame.pending = std::move(key);
    const bool checked = m_keys == Keys::unique || (m_keys == Keys::unique_outermost && m_stack.size() == 1);
    if (checked && find(frame, frame.pending) != nullptr) {
      m_failure = k_duplicate_key_text;
      return false;
    }
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const nlohmann::detail::exception& /*e*/) {
    if (m_failure.empty()) m_failure = k_not_json_text;
    return false;
  }

  [[nodiscard]] std::string_view failure() const { return m_failure.empty() ? k_not_json_text : m_failure; }

 private:
  static constexpr bool k_ordered = std::is_same_v<J, nlohmann::ordered_json>;
  // An ordered object is a vector searched from the front: past this size its keys are indexed,
  // so that a large object is read in linear time.
  static constexpr std::size_t k_index_from = 16;

  struct Frame {
    J* value;
    string_t pending;                                     // the key of the next member
    std::unordered_map<string_t, std::size_t> positions;  // ordered objects past k_index_from
  };

  // An ordered object as the vector it is, to reach its members by position and append to it
  // without the map's own search.
  static auto& members(Frame& frame) {
    return static_cast<std::vector<typename J::object_t::value_type>&>(
        frame.value->template get_ref<typename J::object_t&>());
  }

  J* find(Frame& frame, const string_t& key) {
    if constexpr (k_ordered) {
      auto& object = members(frame);
      if (!frame.positions.empty()) {
        const auto found = frame.positions.find(key);
        return found == frame.positions.end() ? nullptr : &object[found->second].second;
      }
      for (auto& member : object) {
        if (member.first == key) return &member.second;
      }
      return nullptr;
    } else {
      auto& object = frame.value->template get_ref<typename J::object_t&>();
      const auto found = object.find(key);
      return found == object.end() ? nullptr : &found->second;
    }
  }

  // Places `value` where the parser is; a pointer to it where it now lives.
  J* place(J value) {
    if (m_stack.empty()) {
      m_root = std::move(value);
      return &m_root;
    }
    Frame& frame = m_stack.back();
    if (frame.value->is_array()) {
      auto& array = frame.value->template get_ref<typename J::array_t&>();
      array.push_back(std::move(value));
      return &array.back();
    }
    if (J* existing = find(frame, frame.pending)) {
      // A repeated key (allowed here): the last one wins, as with the library's own parser.
      *existing = std::move(value);
      return existing;
    }
    if constexpr (k_ordered) {
      // The key is known to be new.
      auto& object = members(frame);
      object.emplace_back(frame.pending, std::move(value));
      if (!frame.positions.empty()) {
        frame.positions.emplace(frame.pending, object.size() - 1);
      } else if (object.size() >= k_index_from) {
        for (std::size_t i = 0; i < object.size(); ++i) frame.positions.emplace(object[i].first, i);
      }
      return &object.back().second;
    } else {
      auto& object = frame.value->template get_ref<typename J::object_t&>();
      return &object.emplace(std::move(frame.pending), std::move(value)).first->second;
    }
  }

  bool put(J value) {
    place(std::move(value));
    return true;
  }

  bool open(J container) {
    if (m_stack.size() + 1 > m_max_depth) {
      m_failure = k_too_deep_text;
      return false;
    }
    J* placed = place(std::move(container));
    m_stack.push_back(Frame{placed, {}, {}});
    return true;
  }

  bool close() {
    m_stack.pop_back();
    return true;
  }

  J& m_root;
  std::size_t m_max_depth;
  Keys m_keys;
  std::vector<Frame> m_stack;
  std::string_view m_failure;
};

template <class J>
Result<J> parse_with_bound(std::string_view bytes, std::size_t max_depth, Keys keys) {
  // The parser reads a NUL byte as the end of the text: "1", NUL, junk would read as 1.
  if (!bytes.empty() && std::memchr(bytes.data(), '\0', bytes.size()) != nullptr) return fail(std::string(k_nul_text));
  J root;
  BoundedBuilder<J> builder(root, max_depth, keys);
  if (!J::sax_parse(bytes.begin(), bytes.end(), &builder, nlohmann::json::input_format_t::json, /*strict=*/true)) {
    return fail(std::string(builder.failure()));
  }
  return root;
}

}  // namespace

Result<nlohmann::json> parse_bounded(std::string_view bytes, std::size_t max_depth, Keys keys) {
  return parse_with_bound<nlohmann::json>(bytes, max_depth, keys);
}

Result<nlohmann::ordered_json> parse_bounded_ordered(std::string_view bytes, std::size_t max_depth, Keys keys) {
  return parse_with_bound<nlohmann::ordered_json>(bytes, max_depth, keys);
}

}  // namespace quillet::json
