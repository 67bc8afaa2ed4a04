// The update installer's unpacking of an archive (gzip or plain tar): whatever it accepts or
// refuses, nothing is written outside the destination folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <system_error>

#include "quillet/update/installer.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& scratch() {
  static const fs::path dir = [] {
    std::string templ = (fs::temp_directory_path() / "quillet-installer-fuzz-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    return fs::path(templ);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path root = scratch() / "root";
  const fs::path dest = root / "a" / "dest";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(dest, ec);
  (void)quillet::update::unpack_archive(std::span<const std::uint8_t>(data, size), dest);
  // Only "a/dest" may exist under the root, whatever the archive held.
  for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
    const fs::path& p = entry.path();
    if (p == root / "a" || p == dest) continue;
    const auto rel = p.lexically_relative(dest);
    if (rel.empty() || *rel.begin() == "..") std::abort();
  }
  fs::remove_all(root, ec);
  return 0;
}
