// Build-time generator: reads every file of an interface build folder, compresses it with brotli
// (quality 11, window 2^22), checks the round trip, and writes a C++ source that defines
// quillet::config::interface_table() with the files sorted by URL path, the SHA-256 hashes of the
// scripts (sorted) and the page hashes. Fails when index.html carries an inline script or style.
//
// usage: embed-assets <dist-folder> <output.cpp>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string path;
  std::string raw;
  std::string stream;
};

[[noreturn]] void die(const std::string& message) {
  std::cerr << "embed-assets: " << message << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) die("cannot read " + p.string());
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string compress(const std::string& raw) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, raw.size(), reinterpret_cast<const std::uint8_t*>(raw.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data())))
    die("brotli compression failed");
  out.resize(size);
  return out;
}

std::string decompress(const std::string& stream, std::size_t expected) {
  std::string out(expected, '\0');
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(stream.size(), reinterpret_cast<const std::uint8_t*>(stream.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS)
    die("brotli round trip failed");
  out.resize(size);
  return out;
}

std::string sha256_base64(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1) die("sha256 failed");
  unsigned char b64[64];
  const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
}

// The page must hold no inline script or style: the policy allows scripts from the origin only.
void check_page(const std::string& html) {
  const std::regex script(R"(<script\b([^>]*)>([\s\S]*?)</script\s*>)", std::regex::icase);
  for (auto it = std::sregex_iterator(html.begin(), html.end(), script); it != std::sregex_iterator(); ++it) {
    const std::string attrs = (*it)[1].str();
    const std::string body = (*it)[2].str();
    const bool has_src = std::regex_search(attrs, std::regex(R"(\bsrc\s*=)", std::regex::icase));
    if (!has_src || body.find_first_not_of(" \t\r\n") != std::string::npos)
      die("index.html has an inline script; move it into a file of its own");
  }
  if (std::regex_search(html, std::regex(R"(<style\b)", std::regex::icase)))
    die("index.html has an inline style element");
  if (std::regex_search(html, std::regex(R"(<[^>]+\sstyle\s*=)", std::regex::icase)))
    die("index.html has an inline style attribute");
  if (std::regex_search(html, std::regex(R"(<[^>]+\son[a-z]+\s*=)", std::regex::icase)))
    die("index.html has an inline event handler");
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) die("usage: embed-assets <dist-folder> <output.cpp>");
  const fs::path dist = argv[1];
  const fs::path output = argv[2];
  if (!fs::is_directory(dist)) die("no interface build at " + dist.string() + " (build web/ first)");

  std::vector<Entry> entries;
  for (const auto& item : fs::recursive_directory_iterator(dist)) {
    if (!item.is_regular_file()) continue;
    const auto rel = fs::relative(item.path(), dist).generic_string();
    if (rel.starts_with(".")) continue;  // build stamps
    if (rel.ends_with(".map")) die("source map in the interface build: " + rel);
    Entry e{"/" + rel, read_file(item.path()), {}};
    e.stream = compress(e.raw);
    if (decompress(e.stream, e.raw.size()) != e.raw) die("brotli round trip differs for " + e.path);
    entries.push_back(std::move(e));
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
  const auto page =
      std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return e.path == "/index.html"; });
  if (page == entries.end()) die("the interface build has no index.html");
  check_page(page->raw);

  std::vector<std::string> hashes;
  for (const auto& e : entries)
    if (e.path.ends_with(".js")) hashes.push_back("'sha256-" + sha256_base64(e.raw) + "'");
  std::sort(hashes.begin(), hashes.end());

  std::ostringstream out;
  out << "// Generated by tools/embed-assets from the interface build. Do not edit.\n"
         "#include \"quillet/config/embedded_assets.hpp\"\n\n"
         "namespace quillet::config {\nnamespace {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "alignas(16) const std::uint8_t k_file" << i << "[] = {";
    const auto& s = entries[i].stream;
    for (std::size_t j = 0; j < s.size(); ++j) {
      if (j % 24 == 0) out << "\n";
      out << static_cast<unsigned>(static_cast<unsigned char>(s[j])) << ",";
    }
    out << "};\n";
  }
  out << "const StoredFile k_files[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i)
    out << "    {" << cpp_string(entries[i].path) << ", k_file" << i << ", sizeof k_file" << i << "},\n";
  out << "};\nconst std::string_view k_script_hashes[] = {\n";
  for (const auto& h : hashes) out << "    " << cpp_string(h) << ",\n";
  if (hashes.empty()) out << "    \"\",\n";
  out << "};\nconst PageHashes k_page_hashes[] = {{\"/index.html\", {}}};\n"
         "}  // namespace\n\n"
         "const EmbeddedTable& interface_table() {\n"
         "  static const EmbeddedTable k_table{k_files, std::span<const std::string_view>(k_script_hashes, "
      << hashes.size()
      << "), k_page_hashes};\n"
         "  return k_table;\n}\n\n}  // namespace quillet::config\n";

  const fs::path tmp = output.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary);
    f << out.str();
    if (!f) die("cannot write " + tmp.string());
  }
  fs::rename(tmp, output);
  return 0;
}
