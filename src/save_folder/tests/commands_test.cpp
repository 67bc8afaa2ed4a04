/*
 * Tests the save-folder commands against real files in a temporary directory, with fakes for the
 * known folders and the desktop launcher. Asynchronous commands run on a real runtime and are
 * awaited, and their answers, error texts and effects on disk are compared. Together the tests
 * cover choosing a folder, saving a download under a free name, and opening or revealing a saved
 * file only when its resolved path is allowed. Each test gets a fresh fixture, but the cases
 * inside one test's loop share its directory.
 */
#include "quillet/save_folder/commands.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "quillet/save_folder/names.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillet::save_folder;
using namespace quillet::save_folder::testing;
using quillet::framework::Bytes;
using quillet::framework::Headers;
using quillet::support::Runtime;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

class SaveFolderCommands : public ::testing::Test {
 protected:
  SaveFolderCommands() {
    fs::create_directories(downloads);
    fs::create_directories(chosen);
    fs::create_directories(elsewhere);
    folders.downloads_folder = downloads;
    folders.home_folder = home;
  }

  // Only the memory holds the stored folder: the file is not written and its config directory is
  // not created. A test can therefore take the file's existence as proof that something was
  // persisted.
  std::shared_ptr<SaveFolderState> state_with(std::optional<fs::path> stored) {
    return std::make_shared<SaveFolderState>(dir.path() / "config" / "save-folder.json", std::move(stored));
  }

  // Sends encoded_name as the raw header value, so callers do the percent-encoding themselves.
  quillet::Result<nlohmann::json> download(const SaveFolderState& state, std::string encoded_name,
                                           std::string_view content = "pdf") {
    return await(runtime, save_download(state, bytes_of(content), Headers{{"x-filename", std::move(encoded_name)}},
                                        runtime.blocking_pool(), folders));
  }

  // The paths below are built from dir, so it has to be declared before them.
  TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path downloads = home / "Downloads";
  const fs::path chosen = dir.path() / "chosen";
  const fs::path elsewhere = dir.path() / "elsewhere";
  FakeFolders folders;
  FakeLauncher launcher;
  // Declared last and so destroyed first, while the folders and the launcher that its work refers
  // to still exist.
  Runtime runtime{1, 2};
};

TEST_F(SaveFolderCommands, SaveFolderReportsFolderInUseAndMissingOne) {
  auto none = save_folder(*state_with(std::nullopt), folders);
  ASSERT_TRUE(none) << none.error().text;
  EXPECT_EQ(*none,
            (nlohmann::ordered_json{{"path", downloads.native()}, {"display", "~/Downloads"}, {"missing", nullptr}}));

  auto in_use = save_folder(*state_with(chosen), folders);
  ASSERT_TRUE(in_use);
  EXPECT_EQ((*in_use)["path"], chosen.native());

  // old-cases is never created, so the default folder is used and the stored one is named as
  // missing. It lies under the fake home, hence the "~".
  auto deleted = save_folder(*state_with(home / "old-cases"), folders);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, (nlohmann::ordered_json{
                          {"path", downloads.native()}, {"display", "~/Downloads"}, {"missing", "~/old-cases"}}));

  // The downloads folder is needed even when the stored folder exists, so losing it fails the
  // whole command.
  folders.downloads_folder.reset();
  auto unknown = save_folder(*state_with(chosen), folders);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text, "unknown path");
}

TEST(RecommendedConcurrency, TwoBelowEightGibPlusOneMib) {
  constexpr std::uint64_t gib = 1024ULL * 1024 * 1024;
  struct Case {
    std::optional<std::uint64_t> total;
    int expected;
  };
  // The step lies at 8 GiB + 1 MiB, which is 8589934592 + 1048576 = 8590983168 bytes: one byte
  // less still gives 2. An unknown total and a total of 0 both give 3, unlike a total of 1.
  for (const Case& c : {Case{std::nullopt, 3}, Case{0, 3}, Case{1, 2}, Case{8 * gib, 2},
                        Case{8 * gib + 1024 * 1024 - 1, 2}, Case{8 * gib + 1024 * 1024, 3}, Case{16 * gib, 3}}) {
    SCOPED_TRACE(c.total ? std::to_string(*c.total) : "unknown");
    EXPECT_EQ(concurrency_for_memory(c.total), c.expected);
  }
  const auto first = recommended_concurrency();
  ASSERT_TRUE(first);
  // The real machine's memory decides here, so both results are accepted; a second call must only
  // agree with the first.
  EXPECT_TRUE(*first == 2 || *first == 3);
  EXPECT_EQ(recommended_concurrency().value(), *first);
}

// --- choose_save_folder -------------------------------------------------------------------------

struct PickerRecord {
  int calls = 0;
  std::string title;
  fs::path start;
};

// Builds a picker that answers at once, inside the call, and notes what it was asked. It keeps a
// reference to record, which must outlive it, but its own copy of answer.
FolderPicker answering(PickerRecord& record, const std::optional<fs::path>& answer) {
  return [&record, answer](std::string title, fs::path start, const PickDone& done) {
    ++record.calls;
    record.title = std::move(title);
    record.start = std::move(start);
    done(answer);
  };
}

TEST_F(SaveFolderCommands, ChooseStoresTheCanonicalFolderFileFirst) {
  auto state = state_with(std::nullopt);
  // The picker answers with this link, so the expected path shows that the link was resolved
  // before it was stored.
  fs::create_directory_symlink(chosen, dir.path() / "link");
  PickerRecord record;
  auto view = await(runtime, choose_save_folder(*state, "Choose a folder", answering(record, dir.path() / "link"),
                                                runtime.blocking_pool(), folders));
  ASSERT_TRUE(view) << view.error().text;
  EXPECT_EQ(record.title, "Choose a folder");
  // Nothing is stored yet, so the dialog starts in the default folder.
  EXPECT_EQ(record.start, downloads);
  EXPECT_EQ(*view,
            (nlohmann::ordered_json{{"path", chosen.native()}, {"display", chosen.native()}, {"missing", nullptr}}));
  EXPECT_EQ(state->stored_folder(), chosen);
  // Loads a second state from the file, which proves that the choice reached the disk and not just
  // the memory.
  EXPECT_EQ(load_save_folder_state(dir.path() / "config")->stored_folder(), chosen);

  // The next dialog starts in the folder now in use.
  auto again = await(
      runtime, choose_save_folder(*state, "t", answering(record, std::nullopt), runtime.blocking_pool(), folders));
  // A cancelled dialog is a success without a choice, not an error.
  ASSERT_TRUE(again);
  EXPECT_EQ(record.start, chosen);
}

TEST_F(SaveFolderCommands, ChooseFailuresAndCancelChangeNothing) {
  write_text(dir.path() / "a-file", "x");
  struct Case {
    const char* name;
    std::optional<fs::path> picked;
    const char* failure;  // nullptr: answers null
  };
  // Covers no answer, a path that exists but is a file, and a path that does not exist. The last
  // one passes on the system's text for ENOENT, error 2.
  for (const Case& c : {Case{"cancelled", std::nullopt, nullptr},
                        Case{"a_file", dir.path() / "a-file", "the chosen path is not a folder"},
                        Case{"vanished", dir.path() / "gone", "No such file or directory (os error 2)"}}) {
    SCOPED_TRACE(c.name);
    auto state = state_with(fs::path("/previous"));
    PickerRecord record;
    auto got =
        await(runtime, choose_save_folder(*state, "t", answering(record, c.picked), runtime.blocking_pool(), folders));
    if (c.failure) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, c.failure);
    } else {
      ASSERT_TRUE(got);
      EXPECT_TRUE(got->is_null());
    }
    EXPECT_EQ(state->stored_folder(), fs::path("/previous"));
    // state_with writes no file, so one found here would mean that a refused choice had been
    // persisted.
    EXPECT_FALSE(fs::exists(state->store_path()));
  }
}

TEST_F(SaveFolderCommands, ChooseFailsBeforeTheDialogWithoutDownloads) {
  folders.downloads_folder.reset();
  auto state = state_with(std::nullopt);
  PickerRecord record;
  auto got =
      await(runtime, choose_save_folder(*state, "t", answering(record, chosen), runtime.blocking_pool(), folders));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "unknown path");
  // The default folder is looked up first, so the user is not asked for a choice that could not be
  // used.
  EXPECT_EQ(record.calls, 0);
}

TEST_F(SaveFolderCommands, ChooseCountsADroppedDialogAsCancelled) {
  auto state = state_with(std::nullopt);
  // Lets go of the callback without calling it. The command must still finish, or await would hang
  // here.
  FolderPicker dropping = [](const std::string&, const fs::path&, const PickDone&) {};
  auto got = await(runtime, choose_save_folder(*state, "t", dropping, runtime.blocking_pool(), folders));
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->is_null());
}

TEST_F(SaveFolderCommands, ChooseKeepsTheOldFolderWhenTheSettingsCannotBeWritten) {
  write_text(dir.path() / "blocker", "x");
  // The store's parent is a regular file, so the directory for the settings cannot be made.
  // persist then returns before it reaches the assignment to the stored folder.
  SaveFolderState state(dir.path() / "blocker" / "save-folder.json", fs::path("/previous"));
  PickerRecord record;
  auto got =
      await(runtime, choose_save_folder(state, "t", answering(record, chosen), runtime.blocking_pool(), folders));
  ASSERT_FALSE(got);
  EXPECT_EQ(state.stored_folder(), fs::path("/previous"));
}

// --- save_download ------------------------------------------------------------------------------

TEST_F(SaveFolderCommands, DownloadRefusesBadRequests) {
  auto state = state_with(std::nullopt);
  // A JSON body is refused even though the file name is good.
  auto json_body = await(runtime, save_download(*state, nlohmann::json::object(), Headers{{"x-filename", "a.pdf"}},
                                                runtime.blocking_pool(), folders));
  ASSERT_FALSE(json_body);
  EXPECT_EQ(json_body.error().text, "expected the file bytes as the request body");

  auto no_header = await(
      runtime, save_download(*state, bytes_of("x"), Headers{{"content-type", "a"}}, runtime.blocking_pool(), folders));
  ASSERT_FALSE(no_header);
  EXPECT_EQ(no_header.error().text, "missing x-filename");

  struct Case {
    const char* name;
    std::string header;
    const char* failure;
  };
  // The first two values are refused in their raw form and count as a missing header. The others
  // are well-formed headers whose decoded name is unusable: "%2E%2E" is "..", "%20%20" is only
  // white space, and "..%2F" has nothing after its last slash.
  for (const Case& c :
       {Case{"raw_non_ascii", "caf\xC3\xA9.pdf", "missing x-filename"},
        Case{"raw_newline", "a\nb.pdf", "missing x-filename"}, Case{"encoded_dotdot", "%2E%2E", "invalid file name"},
        Case{"encoded_empty", "%20%20", "invalid file name"}, Case{"encoded_nul", "a%00.pdf", "invalid file name"},
        Case{"encoded_newline", "a%0A.pdf", "invalid file name"}, Case{"only_folder", "..%2F", "invalid file name"}}) {
    SCOPED_TRACE(c.name);
    auto got = download(*state, c.header);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, c.failure);
  }
  // A refused request must not leave even an empty file behind.
  EXPECT_TRUE(fs::is_empty(downloads));
}

TEST_F(SaveFolderCommands, DownloadWritesNewFilesWithoutOverwriting) {
  auto state = state_with(std::nullopt);
  struct Case {
    std::string header;
    fs::path written;
  };
  // The order matters, because each case finds the files of those before it. " a.pdf" with a
  // trailing tab is trimmed to a.pdf, whose plain name and (1) are taken, so it becomes "a
  // (2).pdf". A name without a dot gets the number at its end. Folder parts are cut off, and the
  // right-to-left override U+202E is removed, so the .exe ending shows.
  for (const Case& c :
       {Case{"a.pdf", downloads / "a.pdf"}, Case{"a.pdf", downloads / "a (1).pdf"},
        Case{"%20a.pdf%09", downloads / "a (2).pdf"}, Case{"notes", downloads / "notes"},
        Case{"notes", downloads / "notes (1)"}, Case{"..%2F..%2Fnotes.txt", downloads / "notes.txt"},
        Case{"%E8%A1%A8.pdf", downloads / "表.pdf"}, Case{"report%E2%80%AEfdp.exe", downloads / "reportfdp.exe"}}) {
    SCOPED_TRACE(c.header);
    // The header doubles as the content, so each file tells which request wrote it.
    auto got = download(*state, c.header, c.header);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(*got, c.written.native());
    EXPECT_EQ(read_text(c.written), c.header);
  }
  // The third request wanted the same name with different content, so the first file would show it
  // if it had been overwritten.
  EXPECT_EQ(read_text(downloads / "a.pdf"), "a.pdf");
}

TEST_F(SaveFolderCommands, DownloadGoesToTheFolderInUse) {
  auto got = download(*state_with(chosen), "x.pdf");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (chosen / "x.pdf").native());

  auto deleted = download(*state_with(dir.path() / "deleted"), "x.pdf");
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, (downloads / "x.pdf").native());
  // The fallback must not recreate the folder that the user removed.
  EXPECT_FALSE(fs::exists(dir.path() / "deleted"));
}

TEST_F(SaveFolderCommands, DownloadMakesTheDownloadsFolderWhenTheAccountHasNone) {
  // Neither Fresh nor the Downloads inside it exists, so both levels have to be made.
  folders.downloads_folder = home / "Fresh" / "Downloads";
  auto got = download(*state_with(std::nullopt), "x.pdf", "content");
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, (home / "Fresh" / "Downloads" / "x.pdf").native());
  EXPECT_EQ(read_text(home / "Fresh" / "Downloads" / "x.pdf"), "content");
}

TEST_F(SaveFolderCommands, DownloadNeverFollowsALinkAtTheName) {
  // The link dangles: fs::exists follows it and would call the name free, and a plain create would
  // write to elsewhere/planted.pdf. The save has to count the link itself as a taken name and move
  // on to "a (1).pdf".
  fs::create_symlink(elsewhere / "planted.pdf", downloads / "a.pdf");
  auto got = download(*state_with(std::nullopt), "a.pdf", "content");
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, (downloads / "a (1).pdf").native());
  EXPECT_FALSE(fs::exists(elsewhere / "planted.pdf"));
}

TEST_F(SaveFolderCommands, DownloadStopsAfterAThousandNames) {
  // Fills each name the save may try, from r.pdf up to the highest number, so that none is free.
  for (const auto& candidate : unique_name_candidates(downloads, "r.pdf")) write_text(candidate, "old");
  auto got = download(*state_with(std::nullopt), "r.pdf", "new");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "too many files with this name");
  EXPECT_EQ(read_text(downloads / "r.pdf"), "old");
  EXPECT_EQ(read_text(downloads / "r (999).pdf"), "old");
}

TEST_F(SaveFolderCommands, DownloadIntoAFileFailsWithTheSystemText) {
  write_text(dir.path() / "file-as-folder", "x");
  folders.downloads_folder = dir.path() / "file-as-folder";
  auto got = download(*state_with(std::nullopt), "a.pdf");
  ASSERT_FALSE(got);
  // ENOTDIR, error 20: the path exists but cannot hold files.
  EXPECT_EQ(got.error().text, "Not a directory (os error 20)");
}

// A write cut short (here by the file-size limit) leaves no partial file behind.
TEST_F(SaveFolderCommands, DownloadRemovesAPartlyWrittenFile) {
  struct sigaction ignore {
  }, previous{};
  // By default SIGXFSZ ends the process. With the signal ignored, a write past the limit fails
  // with EFBIG instead, which is the error under test.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // Only the soft limit is lowered, so the process may raise it again afterwards. The hard limit
  // stays as it was.
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // Of the 4096 bytes only 1024 fit under the limit, so the file already exists with part of its
  // content when the write fails.
  const auto got = write_unique_file(downloads, "big.pdf", bytes_of(std::string(4096, 'x')));
  // Limit and signal apply to the whole process. They are restored before the first check on the
  // result, because a failing ASSERT returns at once and would leave them in place for later
  // tests.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &previous, nullptr);

  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "File too large (os error 27)");
  EXPECT_FALSE(fs::exists(downloads / "big.pdf"));
}

// --- open_saved_file and reveal_in_folder -------------------------------------------------------

TEST_F(SaveFolderCommands, OpenAcceptsOnlyRegularFilesUnderTheRoots) {
  write_text(downloads / "in-downloads.pdf", "x");
  write_text(chosen / "in-chosen.pdf", "x");
  write_text(elsewhere / "outside.pdf", "x");
  // Downloads2 begins with the same characters as Downloads, so a check that compared paths as
  // plain strings would let its files through.
  fs::create_directories(dir.path() / "home" / "Downloads2");
  write_text(dir.path() / "home" / "Downloads2" / "sibling.pdf", "x");
  // One link leads out of the allowed folders and one leads from Downloads into the chosen folder.
  // Where a link points decides, not where it lies.
  fs::create_symlink(elsewhere / "outside.pdf", downloads / "link-out.pdf");
  fs::create_symlink(chosen / "in-chosen.pdf", downloads / "link-in.pdf");
  fs::create_directories(downloads / "sub");

  struct Case {
    const char* name;
    std::string path;
    // The resolved path that the launcher must receive; nullopt in the cases that fail.
    std::optional<fs::path> opened;
    const char* failure;
  };
  const auto state = state_with(chosen);
  // Both the chosen folder and Downloads are allowed. The climbing case starts with the Downloads
  // path as text, but its two ".." steps end in elsewhere. The folder cases lie inside the allowed
  // area and fail only because they are not regular files.
  for (const Case& c : {
           Case{"in_downloads", (downloads / "in-downloads.pdf").native(), downloads / "in-downloads.pdf", nullptr},
           Case{"in_chosen", (chosen / "in-chosen.pdf").native(), chosen / "in-chosen.pdf", nullptr},
           Case{"dotted_path", (chosen / "." / ".." / "chosen" / "in-chosen.pdf").native(), chosen / "in-chosen.pdf",
                nullptr},
           Case{"link_to_chosen", (downloads / "link-in.pdf").native(), chosen / "in-chosen.pdf", nullptr},
           Case{"empty", "", std::nullopt, "path is required"},
           Case{"no_such_file", (downloads / "nope.pdf").native(), std::nullopt,
                "No such file or directory (os error 2)"},
           Case{"the_folder_itself", downloads.native(), std::nullopt, "target is not a regular file"},
           Case{"sub_folder", (downloads / "sub").native(), std::nullopt, "target is not a regular file"},
           Case{"elsewhere", (elsewhere / "outside.pdf").native(), std::nullopt, "path is outside the save folder"},
           Case{"climbing_out", (downloads / ".." / ".." / "elsewhere" / "outside.pdf").native(), std::nullopt,
                "path is outside the save folder"},
           Case{"link_out", (downloads / "link-out.pdf").native(), std::nullopt, "path is outside the save folder"},
           Case{"name_prefix_sibling", (home / "Downloads2" / "sibling.pdf").native(), std::nullopt,
                "path is outside the save folder"},
       }) {
    SCOPED_TRACE(c.name);
    // The fake launcher is shared by all cases, so the record of the one before has to go.
    launcher.opened.clear();
    auto got = await(runtime, open_saved_file(*state, c.path, launcher, runtime.blocking_pool(), folders));
    if (c.failure) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, c.failure);
      EXPECT_TRUE(launcher.opened.empty());
    } else {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_TRUE(got->is_null());
      // Compares with the resolved path, so a file reached through a link or dots is handed on
      // under its real name.
      EXPECT_EQ(launcher.opened, std::vector<fs::path>{*c.opened});
    }
  }
}

TEST_F(SaveFolderCommands, DownloadsStaysAllowedAfterAnotherFolderIsChosen) {
  write_text(downloads / "old.pdf", "x");
  // chosen is the folder in use, yet a file saved earlier in Downloads still opens.
  auto got = await(runtime, open_saved_file(*state_with(chosen), (downloads / "old.pdf").native(), launcher,
                                            runtime.blocking_pool(), folders));
  ASSERT_TRUE(got);
  auto without_downloads = folders;
  without_downloads.downloads_folder.reset();
  // chosen/x does not exist, but the answer is "unknown path" and not the ENOENT text: the allowed
  // folders are worked out before the file is looked at.
  auto unknown = await(runtime, open_saved_file(*state_with(chosen), (chosen / "x").native(), launcher,
                                                runtime.blocking_pool(), without_downloads));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text, "unknown path");
}

TEST_F(SaveFolderCommands, OpenNeverHandsOnProgramsOrLaunchers) {
  // The literal is split because a hex escape takes as many hex digits as follow, and the E of ELF
  // would be read as one.
  write_text(downloads / "tool",
             "\x7f"
             "ELF");
  fs::permissions(downloads / "tool", fs::perms::owner_exec, fs::perm_options::add);
  write_text(downloads / "form.pdf", "x");
  // A single execute bit for the group is enough to refuse the file, whatever its .pdf ending
  // says.
  fs::permissions(downloads / "form.pdf", fs::perms::group_exec, fs::perm_options::add);
  write_text(downloads / "start.desktop", "[Desktop Entry]\nExec=sh\n");
  write_text(downloads / "setup.sh", "#!/bin/sh\necho hi\n");
  const auto state = state_with(std::nullopt);
  // The first two files have an execute bit. The other two get none here: start.desktop is
  // recognised by its ending, and setup.sh by its guessed type, as a shell script is a kind of
  // application/x-executable.
  for (const char* name : {"tool", "form.pdf", "start.desktop", "setup.sh"}) {
    SCOPED_TRACE(name);
    auto got = await(runtime,
                     open_saved_file(*state, (downloads / name).native(), launcher, runtime.blocking_pool(), folders));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "refusing to open a program or launcher");
  }
  // Checked once after the loop, so it covers all four names.
  EXPECT_TRUE(launcher.opened.empty());

  // Showing such a file in the file manager runs nothing, so it stays allowed.
  auto shown = await(runtime, reveal_in_folder(*state, (downloads / "start.desktop").native(), launcher,
                                               runtime.blocking_pool(), folders));
  ASSERT_TRUE(shown) << shown.error().text;
  EXPECT_EQ(launcher.revealed, std::vector<fs::path>{downloads / "start.desktop"});
}

TEST_F(SaveFolderCommands, RevealChecksThePathAndPassesLauncherFailures) {
  write_text(downloads / "a.pdf", "x");
  write_text(elsewhere / "b.pdf", "x");
  const auto state = state_with(std::nullopt);
  auto outside = await(
      runtime, reveal_in_folder(*state, (elsewhere / "b.pdf").native(), launcher, runtime.blocking_pool(), folders));
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().text, "path is outside the save folder");
  // The path is checked before the launcher is called, so a refused file leaves no trace in its
  // record.
  EXPECT_TRUE(launcher.revealed.empty());

  // From here on the fake fails. Both commands must return its text unchanged, so that the user
  // sees the desktop's own reason.
  launcher.failure = "Failed to execute child process";
  auto failed = await(
      runtime, reveal_in_folder(*state, (downloads / "a.pdf").native(), launcher, runtime.blocking_pool(), folders));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "Failed to execute child process");
  auto failed_open = await(
      runtime, open_saved_file(*state, (downloads / "a.pdf").native(), launcher, runtime.blocking_pool(), folders));
  ASSERT_FALSE(failed_open);
  EXPECT_EQ(failed_open.error().text, "Failed to execute child process");
}

}  // namespace
