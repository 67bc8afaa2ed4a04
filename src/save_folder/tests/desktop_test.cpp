// The desktop launcher against a throw-away desktop: our own default application, registered in
// a temporary XDG data and config home, records what it was asked to open. GLib reads these
// folders once per process, so this binary sets them before its first GLib call.
#include "quillet/save_folder/desktop.hpp"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "fakes.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillet::save_folder;
using quillet::save_folder::testing::read_text;
using quillet::save_folder::testing::TempDir;
using quillet::save_folder::testing::write_text;

class DesktopLauncherTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new TempDir();
    const fs::path root = s_dir->path();
    fs::create_directories(root / "data" / "applications");
    fs::create_directories(root / "config");
    write_text(root / "opener.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (root / "opened").native() + "'\n");
    fs::permissions(root / "opener.sh", fs::perms::owner_all);
    write_text(root / "data" / "applications" / "quillet-test-opener.desktop",
               "[Desktop Entry]\nType=Application\nName=Opener\nExec=" + (root / "opener.sh").native() +
                   " %f\nMimeType=application/pdf;inode/directory;\n");
    write_text(root / "config" / "mimeapps.list",
               "[Default Applications]\napplication/pdf=quillet-test-opener.desktop\n"
               "inode/directory=quillet-test-opener.desktop\n");
    // Only our opener is visible: the system's applications and defaults are hidden, its type
    // database is kept.
    fs::create_directories(root / "system-data");
    fs::create_directories(root / "system-config");
    fs::create_directory_symlink("/usr/share/mime", root / "system-data" / "mime");
    setenv("XDG_DATA_DIRS", (root / "system-data").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root / "system-config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    // No file manager on the bus: revealing falls back to opening the folder.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").native()).c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete s_dir;
    s_dir = nullptr;
  }

  /// Waits for the opener, started and not waited for, to record `count` lines.
  static std::string opened_after(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      text = read_text(s_dir->path() / "opened");
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return text;
  }

  static TempDir* s_dir;
};

TempDir* DesktopLauncherTest::s_dir = nullptr;

TEST_F(DesktopLauncherTest, OpensWithTheDefaultHandlerAndRevealsByOpeningTheFolder) {
  const fs::path saved = s_dir->path() / "saved";
  fs::create_directories(saved);
  write_text(saved / "form.pdf", "%PDF-1.7\n");

  ASSERT_TRUE(desktop_launcher().open(saved / "form.pdf"));
  EXPECT_EQ(opened_after(1), (saved / "form.pdf").native() + "\n");

  ASSERT_TRUE(desktop_launcher().reveal(saved / "form.pdf"));
  EXPECT_EQ(opened_after(2), (saved / "form.pdf").native() + "\n" + saved.native() + "\n");
}

TEST_F(DesktopLauncherTest, FailsWithTheSystemTextWhenNoApplicationHandlesTheFile) {
  const fs::path odd = s_dir->path() / "data.quillet-unknown-type";
  write_text(odd, std::string("\x01\x02\x03\x04", 4));
  const auto got = desktop_launcher().open(odd);
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().text.empty());
}

}  // namespace
