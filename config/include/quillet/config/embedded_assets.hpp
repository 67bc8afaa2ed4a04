#pragma once
// The interface's built files, compiled into the program as brotli streams, and the rules by
// which a request of the web view is answered from them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::config {

/// One stored file: its URL path ("/index.html", "/assets/...") and its brotli stream.
struct StoredFile {
  std::string_view path;
  const std::uint8_t* data;
  std::size_t size;
};

/// Further hashes of one page's own inline scripts and styles.
struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

/// The generated table: files sorted by path, script hashes sorted by text.
struct EmbeddedTable {
  std::span<const StoredFile> files;
  std::span<const std::string_view> script_hashes;
  std::span<const PageHashes> page_hashes;
};

/// The table of the interface build that this program embeds (generated at build time).
[[nodiscard]] const EmbeddedTable& interface_table();

/// Read-only access to an embedded table. Every lookup decodes its file anew. Thread-safe.
class EmbeddedAssets {
 public:
  EmbeddedAssets() = default;
  explicit EmbeddedAssets(const EmbeddedTable& table) : m_table(&table) {}

  /// The decoded bytes of `path` (with its leading "/"), or nothing when there is no such file
  /// or its stream does not decode completely.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;
  /// The script hashes followed by the page's own entry.
  [[nodiscard]] std::vector<std::string> page_hashes(std::string_view page) const;
  [[nodiscard]] bool contains(std::string_view path) const;
  [[nodiscard]] std::size_t size() const { return m_table ? m_table->files.size() : 0; }
  [[nodiscard]] const EmbeddedTable* table() const { return m_table; }

 private:
  [[nodiscard]] const StoredFile* find(std::string_view path) const;
  const EmbeddedTable* m_table = nullptr;
};

/// Decodes one complete brotli stream; nothing when it is truncated, corrupt or has trailing bytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

/// The policy text with `script_hashes` added to its script-src directive.
[[nodiscard]] std::string compose_csp(std::string_view policy, const std::vector<std::string>& script_hashes);

/// The content type of a served file, from its path's extension and its leading bytes.
[[nodiscard]] std::string mime_type(std::string_view path, std::span<const std::uint8_t> bytes);

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::uint8_t> body;
  std::optional<std::string> content_security_policy;  ///< the page only
};

/// Answers a request of the app origin for `path`: unknown paths fall back to the page; the page
/// carries the policy with the page's hashes; 500 only when the page itself is missing or undecodable.
[[nodiscard]] AssetResponse serve_asset(const EmbeddedAssets& assets, std::string_view path,
                                        std::optional<std::string_view> policy);

}  // namespace quillet::config
