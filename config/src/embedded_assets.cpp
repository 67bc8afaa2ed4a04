/*
 * Turns a request path into a response from a compiled-in table of Brotli-compressed files.
 * serve_asset drives the rest: it tries several stored paths in turn, and EmbeddedAssets::get
 * finds each one and decodes it afresh on every call. The decoded bytes then go to mime_type, and
 * for HTML pages compose_csp merges the table's script hashes into the policy. The table is only
 * read here, and lookup relies on its files being sorted by path.
 */
#include "quillet/config/embedded_assets.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <brotli/decode.h>

#include "quillet/common/text.hpp"

namespace quillet::config {
namespace {

using namespace std::string_view_literals;

constexpr std::size_t k_input_chunk = 4096;

// The dot is sought only in the last path segment, so "/v1.2/readme" has no extension, while
// "/.hidden" yields "hidden". The result points into `path` and must not outlive it.
std::string_view extension_of(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  return name.substr(dot + 1);
}

// A magic with zero bytes needs the sv suffix: as a plain literal it would be cut at its first
// zero, so the icon magic would become empty and match every file. The wasm magic is written in
// two pieces because \x00a would be read as a single hex escape.
struct Signature {
  std::string_view magic;
  std::string_view type;
};

// Leading-byte signatures of binary formats the interface may carry.
constexpr std::array k_signatures = {
    Signature{"wOF2"sv, "application/font-woff"},
    Signature{"wOFF"sv, "application/font-woff"},
    Signature{"\x89PNG\r\n\x1a\n"sv, "image/png"},
    Signature{"\xFF\xD8\xFF"sv, "image/jpeg"},
    Signature{"GIF87a"sv, "image/gif"},
    Signature{"GIF89a"sv, "image/gif"},
    Signature{"%PDF-"sv, "application/pdf"},
    Signature{"\x00\x00\x01\x00"sv, "image/x-icon"},
    Signature{"\x00"
              "asm"sv,
              "application/wasm"},
    Signature{"OTTO"sv, "font/otf"},
    Signature{"\x00\x01\x00\x00"sv, "font/ttf"},
};

std::optional<std::string_view> text_type(std::string_view ext) {
  if (ext == "css") return "text/css";
  if (ext == "csv") return "text/csv";
  if (ext == "html") return "text/html";
  if (ext == "js") return "text/javascript";
  if (ext == "json") return "application/json";
  if (ext == "jsonld") return "application/ld+json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "txt") return "text/plain";
  return std::nullopt;
}

std::string_view type_from_extension(std::string_view ext) {
  if (ext.empty() || ext == "bin") return "application/octet-stream";
  if (auto t = text_type(ext)) return *t;
  // mime_type gets here only when no signature matched. A file starting with wOF2 is therefore
  // reported as application/font-woff, and font/woff2 is left for .woff2 files whose first bytes
  // are not recognised.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> k_types = {{
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/vnd.microsoft.icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"pdf", "application/pdf"},
      {"wasm", "application/wasm"},
  }};
  for (const auto& [e, t] : k_types)
    if (e == ext) return t;
  return "text/html";
}

}  // namespace

// Returns nothing for an empty, invalid or truncated stream, or one with bytes after its end;
// output decoded up to that point is dropped.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(stream.size());
  std::array<std::uint8_t, 16384> buffer{};
  std::size_t offset = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    const std::size_t chunk = std::min(k_input_chunk, stream.size() - offset);
    std::size_t avail_in = chunk;
    const std::uint8_t* next_in = stream.data() + offset;
    // A small piece of input can expand far beyond the buffer, so the decoder is called again with
    // the input it has left until it stops asking for room.
    do {
      std::size_t avail_out = buffer.size();
      std::uint8_t* next_out = buffer.data();
      result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.insert(out.end(), buffer.data(), next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Only consumed bytes count. If the last of 100 stored bytes lies after the stream's end,
    // offset stops at 99 and the final check refuses the stream.
    offset += chunk - avail_in;
    // The second condition ends a truncated stream, which would otherwise be offered empty pieces
    // forever.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT || offset >= stream.size()) break;
  }
  BrotliDecoderDestroyInstance(state);
  // The stream must end exactly at its stored length.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || offset != stream.size()) return std::nullopt;
  return out;
}

// Binary search: an entry out of ascending byte order may be missed. The match is exact, including
// the leading slash and letter case.
const StoredFile* EmbeddedAssets::find(std::string_view path) const {
  if (m_table == nullptr) return nullptr;
  const auto files = m_table->files;
  const auto it = std::lower_bound(files.begin(), files.end(), path,
                                   [](const StoredFile& f, std::string_view p) { return f.path < p; });
  return it != files.end() && it->path == path ? &*it : nullptr;
}

bool EmbeddedAssets::contains(std::string_view path) const { return find(path) != nullptr; }

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view path) const {
  const StoredFile* file = find(path);
  if (file == nullptr) return std::nullopt;
  return brotli_decode({file->data, file->size});
}

// The hashes shared by all pages come first, so a page without an entry of its own still gets
// those. Duplicates are kept.
std::vector<std::string> EmbeddedAssets::page_hashes(std::string_view page) const {
  std::vector<std::string> out;
  if (m_table == nullptr) return out;
  for (auto h : m_table->script_hashes) out.emplace_back(h);
  for (const auto& entry : m_table->page_hashes)
    if (entry.page == page)
      for (auto h : entry.hashes) out.emplace_back(h);
  return out;
}

std::string compose_csp(std::string_view policy, const std::vector<std::string>& script_hashes) {
  struct Directive {
    std::string name;
    std::vector<std::string> values;
  };
  std::vector<Directive> directives;
  std::size_t start = 0;
  while (start <= policy.size()) {
    auto end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view part = policy.substr(start, end - start);
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && std::isspace(static_cast<unsigned char>(part[i]))) ++i;
      std::size_t j = i;
      while (j < part.size() && !std::isspace(static_cast<unsigned char>(part[j]))) ++j;
      if (j > i) words.emplace_back(part.substr(i, j - i));
      i = j;
    }
    if (!words.empty()) directives.push_back({words.front(), {words.begin() + 1, words.end()}});
    // For the last part `end` is policy.size(), so `start` moves past it and the loop ends.
    start = end + 1;
  }
  if (!script_hashes.empty()) {
    // Only the first directive spelled exactly "script-src" receives the hashes. If there is none,
    // a new one holding just the hashes goes at the end.
    auto it =
        std::find_if(directives.begin(), directives.end(), [](const Directive& d) { return d.name == "script-src"; });
    if (it == directives.end()) it = directives.insert(directives.end(), Directive{"script-src", {}});
    it->values.insert(it->values.end(), script_hashes.begin(), script_hashes.end());
  }
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& v : d.values) out += " " + v;
  }
  return out;
}

std::string mime_type(std::string_view path, std::span<const std::uint8_t> bytes) {
  const std::string ext = common::ascii_lower(extension_of(path));
  if (auto t = text_type(ext)) return std::string(*t);
  // Sixteen bytes cover the longest signature, which has eight. A shorter file gives a shorter
  // view, which cannot equal a longer magic.
  const std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 16));
  for (const auto& sig : k_signatures)
    if (head.substr(0, sig.magic.size()) == sig.magic) return std::string(sig.type);
  return std::string(type_from_extension(ext));
}

AssetResponse serve_asset(const EmbeddedAssets& assets, std::string_view path, std::optional<std::string_view> policy) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::string decoded = common::repair_utf8(common::percent_decode(path));
  std::string candidate = decoded.empty() ? std::string("index.html") : decoded.substr(decoded.front() == '/' ? 1 : 0);

  // For "/persons/p-1" these are "/persons/p-1", "/persons/p-1.html", "/persons/p-1/index.html"
  // and "/index.html". The last one lets routes known only to the interface load its main page.
  const std::array<std::string, 4> attempts = {"/" + candidate, "/" + candidate + ".html",
                                               "/" + candidate + "/index.html", std::string("/index.html")};
  for (const auto& attempt : attempts) {
    // A missing file and one that fails to decode look alike here; both lead to the next attempt.
    auto bytes = assets.get(attempt);
    if (!bytes) continue;
    AssetResponse response;
    response.content_type = mime_type(attempt, *bytes);
    // The stored path that was found decides, not the requested one, so a route answered with
    // "/index.html" carries the policy and that page's hashes.
    if (attempt.size() >= 5 && attempt.ends_with(".html") && policy)
      response.content_security_policy = compose_csp(*policy, assets.page_hashes(attempt));
    response.body = std::move(*bytes);
    return response;
  }
  AssetResponse failure;
  failure.status = 500;
  failure.content_type = "text/plain";
  const std::string_view text = "interface page unavailable";
  failure.body.assign(text.begin(), text.end());
  return failure;
}

}  // namespace quillet::config
