/*
 * Answers the application interface from plain members: a test sets the three paths directly, and
 * coroutines and blocking work run on a real runtime owned by the object. Calls that would need a
 * window or end the process do nothing, the folder picker answers at once with no choice, and
 * post_to_ui only queues its function.
 */
#pragma once
// An application handle without a window: its own runtime, folders chosen by the test, and
// posted main-thread work run by the test when it wants.
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>

#include "quillet/framework/app.hpp"
#include "quillet/support/runtime.hpp"

namespace quillet::app::fakes {

class FakeApp : public framework::AppHandle {
 public:
  FakeApp() : m_runtime(2, 2) {}
  // Joins before any member is destroyed: m_ui and m_mutex are declared after m_runtime, so they
  // would go first while a running task could still call post_to_ui.
  ~FakeApp() override { m_runtime.join(); }

  const config::GeneratedContext& context() const override { return m_context; }
  asio::any_io_executor executor() override { return m_runtime.executor(); }
  asio::thread_pool& blocking_pool() override { return m_runtime.blocking_pool(); }
  void post_to_ui(std::function<void()> fn) override {
    std::lock_guard lock(m_mutex);
    m_ui.push_back(std::move(fn));
  }
  void emit(std::string, nlohmann::json) override {}
  void exit(int) override {}
  void restart() override {}
  std::filesystem::path app_config_dir() const override { return config_dir; }
  std::filesystem::path app_data_dir() const override { return data_dir; }
  std::filesystem::path executable_path() const override { return executable; }
  void pick_folder(std::string, std::function<void(std::optional<std::filesystem::path>)> done) override {
    done(std::nullopt);
  }

  std::filesystem::path config_dir, data_dir, executable;

 private:
  config::GeneratedContext m_context;
  support::Runtime m_runtime;
  std::mutex m_mutex;
  std::deque<std::function<void()>> m_ui;
};

}  // namespace quillet::app::fakes
