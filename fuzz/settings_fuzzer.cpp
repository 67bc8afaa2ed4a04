// The save folder's settings file ("save-folder.json") as found on disk: any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quillet/save_folder/state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto folder = quillet::save_folder::parse_stored_folder(text);
  // A folder read from the file never holds a NUL, which the path functions would cut at.
  if (folder && folder->native().find('\0') != std::string::npos) std::abort();
  return 0;
}
