#pragma once
// Small fixtures for the save-folder tests: a temporary folder, fixed known folders, a launcher
// that records what it was asked to open, and a way to wait for a command coroutine.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "quillet/testing/files.hpp"

#include "quillet/save_folder/desktop.hpp"
#include "quillet/save_folder/folders.hpp"
#include "quillet/support/runtime.hpp"

namespace quillet::save_folder::testing {

namespace fs = std::filesystem;

using quillet::testing::read_text;
using quillet::testing::TempDir;
using quillet::testing::write_text;

class FakeFolders final : public KnownFolders {
 public:
  std::optional<fs::path> downloads_folder;
  std::optional<fs::path> home_folder;
  Result<fs::path> downloads() const override {
    if (!downloads_folder) return fail(unknown_path_text);
    return *downloads_folder;
  }
  std::optional<fs::path> home() const override { return home_folder; }
};

class FakeLauncher final : public Launcher {
 public:
  std::vector<fs::path> opened;
  std::vector<fs::path> revealed;
  std::optional<std::string> failure;
  Result<void> open(const fs::path& file) override {
    if (failure) return fail(*failure);
    opened.push_back(file);
    return {};
  }
  Result<void> reveal(const fs::path& file) override {
    if (failure) return fail(*failure);
    revealed.push_back(file);
    return {};
  }
};

/// Runs a command coroutine on the runtime and waits for its result.
template <class T>
T await(support::Runtime& runtime, asio::awaitable<T> task) {
  return asio::co_spawn(runtime.executor(), std::move(task), asio::use_future).get();
}

}  // namespace quillet::save_folder::testing
