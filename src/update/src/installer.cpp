#include "quillet/update/installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <archive.h>
#include <archive_entry.h>

namespace quillet::update {
namespace {

namespace fs = std::filesystem;

using ReadPtr = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
using WritePtr = std::unique_ptr<struct archive, decltype(&archive_write_free)>;

std::string os_error(std::string_view what, int err) {
  return std::string(what) + std::strerror(err) + " (os error " + std::to_string(err) + ")";
}

std::string archive_text(struct archive* a) {
  const char* s = archive_error_string(a);
  return s != nullptr ? std::string(s) : std::string("unknown error");
}

// The entry's name as a relative path without "." components; nothing when it is absolute or
// climbs with "..". An empty result names the root itself.
std::optional<fs::path> relative_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  fs::path out;
  for (const auto& part : fs::path(name)) {
    if (part == "..") return std::nullopt;
    if (part.empty() || part == ".") continue;
    out /= part;
  }
  return out;
}

// A symbolic link at `entry` pointing to `target` stays inside the root. ".." may only lead the
// target: it climbs real folders (nothing is unpacked through a link), while a ".." after a
// name could climb out of a folder that is itself a link.
bool link_stays_inside(const fs::path& entry, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  int depth = 0;
  for (const auto& part : entry.parent_path()) {
    if (!part.empty() && part != ".") ++depth;
  }
  bool descended = false;
  for (const auto& part : fs::path(target)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (descended || --depth < 0) return false;
    } else {
      descended = true;
    }
  }
  return true;
}

// Copies one entry's data from the reader to the writer.
bool copy_data(struct archive* in, struct archive* out) {
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    int r = archive_read_data_block(in, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) return true;
    if (r != ARCHIVE_OK) return false;
    if (archive_write_data_block(out, buf, size, offset) != ARCHIVE_OK) return false;
  }
}

}  // namespace

Result<void> unpack_archive(std::span<const std::uint8_t> tar_gz, const fs::path& dest) {
  ReadPtr in(archive_read_new(), &archive_read_free);
  WritePtr out(archive_write_disk_new(), &archive_write_free);
  if (!in || !out) return fail(std::string(k_unpack_failed) + "out of memory");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Names are checked here and made absolute under `dest`; libarchive also refuses to write
  // through any link already on disk.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(in.get(), tar_gz.data(), tar_gz.size()) != ARCHIVE_OK)
    return fail(std::string(k_unpack_failed) + archive_text(in.get()));

  for (;;) {
    struct archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return fail(std::string(k_unpack_failed) + archive_text(in.get()));

    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    auto refused = [&] { return fail(std::string(k_refused_entry) + name); };
    auto rel = relative_name(name);
    if (!rel) return refused();

    const auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    if (hardlink != nullptr) {
      auto target = relative_name(hardlink);
      if (!target || target->empty()) return refused();
      archive_entry_set_hardlink(entry, (dest / *target).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || !link_stays_inside(*rel, target)) return refused();
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return refused();
    }
    if (rel->empty()) {
      if (type == AE_IFDIR) continue;  // the archive's own root folder, "./"
      return refused();
    }

    archive_entry_set_pathname(entry, (dest / *rel).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return fail(std::string(k_unpack_failed) + archive_text(out.get()));
    if (archive_entry_size(entry) > 0 && !copy_data(in.get(), out.get())) {
      const std::string why = archive_errno(in.get()) != 0 ? archive_text(in.get()) : archive_text(out.get());
      return fail(std::string(k_unpack_failed) + why);
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return fail(std::string(k_unpack_failed) + archive_text(out.get()));
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return fail(std::string(k_unpack_failed) + archive_text(out.get()));
  return {};
}

Result<void> install_archive(std::span<const std::uint8_t> tar_gz, const fs::path& install_dir,
                             std::string_view executable_name) {
  fs::path target = install_dir;
  if (!target.empty() && target.filename().empty()) target = target.parent_path();
  if (target.empty() || !target.is_absolute() || executable_name.empty())
    return fail(std::string(k_unknown_install_dir));

  struct stat current {};
  if (::lstat(target.c_str(), &current) != 0) return fail(os_error("could not install the update: ", errno));
  if (!S_ISDIR(current.st_mode)) return fail(std::string(k_unknown_install_dir));

  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error("could not install the update: ", errno));
  const fs::path staging = pattern;
  auto discard = [&] {
    std::error_code ec;
    fs::remove_all(staging, ec);  // never follows links
  };

  if (auto unpacked = unpack_archive(tar_gz, staging); !unpacked) {
    discard();
    return unpacked;
  }
  struct stat exe {};
  const fs::path exe_path = staging / std::string(executable_name);
  if (::lstat(exe_path.c_str(), &exe) != 0 || !S_ISREG(exe.st_mode) || (exe.st_mode & S_IXUSR) == 0) {
    discard();
    return fail(std::string(k_missing_executable) + std::string(executable_name));
  }
  // The new folder takes the install folder's mode, not mkdtemp's 0700.
  if (::chmod(staging.c_str(), current.st_mode & 07777) != 0) {
    const int err = errno;
    discard();
    return fail(os_error("could not install the update: ", err));
  }

  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    discard();  // now holds the previous version
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    const int err = errno;
    discard();
    return fail(os_error("could not install the update: ", err));
  }
  // No exchange on this file system: move the old folder aside, the new one in, and the old one
  // back if that fails.
  std::string aside = (target.parent_path() / ("." + target.filename().string() + ".previous-XXXXXX")).string();
  if (::mkdtemp(aside.data()) == nullptr || ::rename(target.c_str(), aside.c_str()) != 0) {
    const int err = errno;
    ::rmdir(aside.c_str());
    discard();
    return fail(os_error("could not install the update: ", err));
  }
  if (::rename(staging.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::rename(aside.c_str(), target.c_str());
    discard();
    return fail(os_error("could not install the update: ", err));
  }
  std::error_code ec;
  fs::remove_all(aside, ec);
  return {};
}

}  // namespace quillet::update
