#pragma once
// File-system failures on demand, for tests that must see a rename or a removal fail also when they
// run as root (who ignores folder permissions). Linking quillet_file_faults replaces the C
// library's rename(2) and unlinkat(2) in that test program: each goes to the real call unless a
// fault below is set. Set and clear a fault on the test's own thread, around the code under test.
#include <filesystem>

namespace quillet::testing {

/// rename(2) of anything onto a path inside `folder` fails with EACCES; an empty path clears it.
void fail_renames_into(const std::filesystem::path& folder);

/// unlinkat(2) of an entry of `folder` or of any folder below it fails with EACCES; an empty path
/// clears it.
void refuse_removal_under(const std::filesystem::path& folder);

}  // namespace quillet::testing
