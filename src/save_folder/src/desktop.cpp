/*
 * Hands files and folders to the desktop through GIO, and judges which files count as programs.
 * Opening uses the default handler GIO finds for the file; revealing first asks the file manager
 * over the session bus and falls back to opening the parent folder. Neither path runs the program
 * check, so a caller that wants it has to make it before opening. The folder picker posts its
 * request to the UI through the app and passes the answer on through the callback.
 */
#include "quillet/save_folder/desktop.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string_view>

#include <gio/gio.h>

#include "quillet/common/text.hpp"
#include "quillet/framework/app.hpp"
#include "quillet/save_folder/names.hpp"

namespace quillet::save_folder {
namespace fs = std::filesystem;
namespace {

/// Types whose default handler would run the file rather than show it (subtypes included:
/// scripts are kinds of application/x-executable).
constexpr std::array<const char*, 8> program_types = {
    "application/x-executable",  "application/x-sharedlib",         "application/x-desktop",
    "application/x-msdownload",  "application/x-ms-dos-executable", "application/x-msi",
    "application/x-ms-shortcut", "application/x-java-archive",
};

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

// Takes ownership of error, which may be null; the fallback then stands in for the message. The
// message is passed through lossy_utf8 because it can contain raw file name bytes.
std::string error_text(GError* error, std::string_view fallback) {
  std::unique_ptr<GError, GErrorFree> owned(error);
  return owned && owned->message ? lossy_utf8(owned->message) : std::string(fallback);
}

bool ends_with_desktop(const std::string& name) { return common::ascii_iends_with(name, ".desktop"); }

Result<void> open_with_default_handler(const fs::path& target) {
  GPtr<GFile> file(g_file_new_for_path(target.c_str()));
  GError* error = nullptr;
  GPtr<GAppInfo> handler(g_file_query_default_handler(file.get(), nullptr, &error));
  if (!handler) return fail(error_text(error, "no application can open this file"));
  // A one-element list on the stack that only borrows file, so there is no list to free
  // afterwards.
  GList files{file.get(), nullptr, nullptr};
  if (!g_app_info_launch(handler.get(), &files, nullptr, &error)) {
    return fail(error_text(error, "the application could not be started"));
  }
  return {};
}

class DesktopLauncher final : public Launcher {
 public:
  Result<void> open(const fs::path& file) override { return open_with_default_handler(file); }

  Result<void> reveal(const fs::path& file) override {
    if (show_in_file_manager(file)) return {};
    return open_with_default_handler(file.parent_path());
  }

 private:
  static bool show_in_file_manager(const fs::path& file) {
    GError* error = nullptr;
    GPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) {
      g_clear_error(&error);
      return false;
    }
    GPtr<GFile> target(g_file_new_for_path(file.c_str()));
    char* uri = g_file_get_uri(target.get());
    const char* uris[] = {uri, nullptr};
    // The ^as format copies the strings, so uri can be freed straight after the call. The call
    // consumes the floating tuple and waits at most 10000 ms; a timeout counts as failure and
    // sends reveal to its fallback.
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    g_free(uri);
    if (reply == nullptr) {
      g_clear_error(&error);
      return false;
    }
    g_variant_unref(reply);
    return true;
  }
};

}  // namespace

Launcher& desktop_launcher() {
  static DesktopLauncher launcher;
  return launcher;
}

// True means "do not open". A file that cannot be opened, examined or read also gives true.
bool is_launchable_program(const fs::path& file) {
  // O_NONBLOCK keeps this from waiting for a writer when the path is a FIFO, and O_NOCTTY keeps a
  // terminal device from becoming the controlling terminal.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return true;  // what cannot be looked at is not handed on
  struct stat info {};
  // One execute bit is enough, whoever it is for: mode 0610 is refused through its group bit
  // alone.
  if (fstat(fd, &info) != 0 || (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) {
    ::close(fd);
    return true;
  }
  std::array<unsigned char, 4096> head{};
  const ssize_t got = ::read(fd, head.data(), head.size());
  ::close(fd);
  if (got < 0) return true;

  const std::string name = file.filename().native();
  if (ends_with_desktop(name)) return true;
  gboolean uncertain = FALSE;
  char* type = g_content_type_guess(name.c_str(), head.data(), static_cast<gsize>(got), &uncertain);
  bool program = false;
  for (const char* kind : program_types) {
    if (type != nullptr && g_content_type_is_a(type, kind)) program = true;
  }
  g_free(type);
  return program;
}

FolderPicker app_folder_picker(framework::AppHandle& app) {
  // Both lambdas hold app by reference, so it must outlive the picker and each posted request.
  return [&app](std::string title, const fs::path& /*start*/, PickDone done) {
    app.post_to_ui([&app, title = std::move(title), done = std::move(done)]() mutable {
      app.pick_folder(std::move(title), std::move(done));
    });
  };
}

}  // namespace quillet::save_folder
