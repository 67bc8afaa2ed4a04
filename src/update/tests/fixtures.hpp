#pragma once
// Fixtures for the update tests: a temporary folder, a throwaway minisign key pair with signing by
// the minisign tool, small tar.gz archives written with libarchive, an update server on loopback,
// and an application handle that records events and restarts.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <map>
#include <mutex>
#include <utility>

#include <gtest/gtest.h>

#include "quillet/testing/files.hpp"

#include "http_test_server.hpp"
#include "quillet/framework/app.hpp"
#include "quillet/support/runtime.hpp"
#include "quillet/update/minisign.hpp"
#include "quillet/update/updater.hpp"

namespace quillet::update::testing {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using quillet::testing::read_text;
using quillet::testing::TempDir;
using quillet::testing::write_text;

inline Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

/// A throwaway key pair made by the minisign tool.
class SigningKey {
 public:
  explicit SigningKey(const fs::path& dir) : m_pub(dir / "key.pub"), m_sec(dir / "key.sec") {
    const std::string cmd = "minisign -G -W -f -p " + shell_quote(m_pub.string()) + " -s " +
                            shell_quote(m_sec.string()) + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign could not make a key pair");
  }
  /// The public key as the configuration holds it: base64 of the public-key file.
  [[nodiscard]] std::string configured() const {
    const std::string file = read_text(m_pub);
    return encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
  }
  /// The signature file for `bytes`; `legacy` signs the bytes themselves instead of their hash.
  [[nodiscard]] std::string sign(const Bytes& bytes, bool legacy = false, const std::string& comment = "test") const {
    static std::atomic<int> n{0};
    const fs::path file = m_sec.parent_path() / ("payload-" + std::to_string(n++));
    write_text(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + shell_quote(m_sec.string()) +
                            " -t " + shell_quote(comment) + " -m " + shell_quote(file.string()) + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign could not sign");
    return read_text(file.string() + ".minisig");
  }

 private:
  fs::path m_pub, m_sec;
};

/// One entry of a test archive.
struct Entry {
  std::string name;
  unsigned type = AE_IFREG;  ///< AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFCHR, AE_IFIFO
  std::string data;          ///< file contents, or the link target
  unsigned perm = 0644;
  bool hardlink = false;  ///< `data` names the link target of a hard link
};

/// A gzip-compressed tar archive of `entries`, in order.
inline Bytes make_archive(const std::vector<Entry>& entries) {
  struct archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  Bytes out(1 << 20);
  size_t used = 0;
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& e : entries) {
    struct archive_entry* ae = archive_entry_new();
    archive_entry_set_pathname(ae, e.name.c_str());
    archive_entry_set_perm(ae, e.perm);
    if (e.hardlink) {
      archive_entry_set_filetype(ae, AE_IFREG);
      archive_entry_set_hardlink(ae, e.data.c_str());
      archive_entry_set_size(ae, 0);
    } else {
      archive_entry_set_filetype(ae, e.type);
      if (e.type == AE_IFLNK) archive_entry_set_symlink(ae, e.data.c_str());
      archive_entry_set_size(ae, e.type == AE_IFREG ? static_cast<la_int64_t>(e.data.size()) : 0);
    }
    archive_write_header(a, ae);
    if (!e.hardlink && e.type == AE_IFREG) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(ae);
  }
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

/// A newer build as an archive: the executable and one data file.
/// The same bytes for the same version and executable within one test run: gzip stamps the
/// time into its header, so two archives made a second apart would differ.
inline Bytes release_archive(const std::string& version, const std::string& executable = "quillet-desktop") {
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::string>, Bytes> made;
  std::lock_guard lock(mutex);
  auto [it, fresh] = made.try_emplace({version, executable});
  if (fresh)
    it->second = make_archive({{executable, AE_IFREG, "#!/bin/sh\necho " + version + "\n", 0755},
                               {"share", AE_IFDIR, "", 0755},
                               {"share/version.txt", AE_IFREG, version, 0644}});
  return it->second;
}

/// The update server: a manifest on /linux/<arch>/latest.json and the archive on /archive.tar.gz.
/// Every part of the reply can be changed between requests.
class UpdateServer {
 public:
  struct Offer {
    std::string version = "0.1.9";
    Bytes archive;
    std::string signature;  ///< the signature file's text
    int manifest_status = 200;
    int archive_status = 200;
    std::string platform = std::string(target_name()) + "-" + std::string(arch_name());
    std::chrono::milliseconds archive_delay{0};
  };

  UpdateServer()
      : m_server([this](const quillet::testing::ServerRequest& r, quillet::testing::ServerConnection& c) {
          handle(r, c);
        }) {}

  void offer(Offer o) {
    std::lock_guard lock(m_mutex);
    m_offer = std::move(o);
  }
  [[nodiscard]] std::string endpoint() const { return m_server.origin() + "/{{target}}/{{arch}}/latest.json"; }
  [[nodiscard]] int count(std::string_view prefix) const {
    int n = 0;
    for (const auto& r : m_server.requests())
      if (r.target.starts_with(prefix)) ++n;
    return n;
  }
  [[nodiscard]] int manifests() const { return count("/linux/"); }
  [[nodiscard]] int downloads() const { return count("/archive"); }
  [[nodiscard]] std::vector<quillet::testing::ServerRequest> requests() const { return m_server.requests(); }

 private:
  void handle(const quillet::testing::ServerRequest& r, quillet::testing::ServerConnection& c) {
    Offer o;
    {
      std::lock_guard lock(m_mutex);
      o = m_offer;
    }
    if (r.target.starts_with("/linux/")) {
      if (o.manifest_status != 200) {
        c.write(quillet::testing::http_reply(o.manifest_status, ""));
        return;
      }
      const std::string sig =
          encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(o.signature.data()), o.signature.size()));
      const std::string body = "{\"version\":\"" + o.version +
                               "\",\"notes\":\"n\",\"pub_date\":\"2026-12-20T00:00:00Z\"," + "\"platforms\":{\"" +
                               o.platform + "\":{\"url\":\"" + m_server.origin() +
                               "/archive.tar.gz\",\"signature\":\"" + sig + "\"}}}";
      c.write(quillet::testing::http_reply(200, body, "Content-Type: application/json\r\n"));
      return;
    }
    if (o.archive_delay.count() > 0) c.pause(o.archive_delay);
    if (o.archive_status != 200) {
      c.write(quillet::testing::http_reply(o.archive_status, "missing"));
      return;
    }
    c.write(quillet::testing::http_reply(
        200, std::string_view(reinterpret_cast<const char*>(o.archive.data()), o.archive.size())));
  }

  mutable std::mutex m_mutex;
  Offer m_offer;
  quillet::testing::TestServer m_server;
};

/// An application handle with its own runtime; events and restarts are recorded.
class FakeApp final : public framework::AppHandle {
 public:
  explicit FakeApp(fs::path executable = {}) : m_executable(std::move(executable)) {
    m_context.config.version = "0.1.8";
  }
  ~FakeApp() override { m_runtime.join(); }

  [[nodiscard]] const config::GeneratedContext& context() const override { return m_context; }
  asio::any_io_executor executor() override { return m_runtime.executor(); }
  asio::thread_pool& blocking_pool() override { return m_runtime.blocking_pool(); }
  void post_to_ui(std::function<void()> fn) override { fn(); }
  void emit(std::string event, nlohmann::json payload) override {
    std::lock_guard lock(m_mutex);
    m_events.emplace_back(std::move(event), std::move(payload));
  }
  void exit(int) override {}
  void restart() override { ++m_restarts; }
  [[nodiscard]] fs::path app_config_dir() const override { return {}; }
  [[nodiscard]] fs::path app_data_dir() const override { return {}; }
  [[nodiscard]] fs::path executable_path() const override { return m_executable; }
  void pick_folder(std::string, std::function<void(std::optional<fs::path>)> done) override { done(std::nullopt); }

  [[nodiscard]] std::vector<std::pair<std::string, nlohmann::json>> events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  [[nodiscard]] int count_events(std::string_view name) const {
    int n = 0;
    for (const auto& [e, p] : events())
      if (e == name) ++n;
    return n;
  }
  [[nodiscard]] int restarts() const { return m_restarts; }

  /// Runs `task` on the runtime and waits for its result.
  template <class T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(m_runtime.executor(), std::move(task), asio::use_future).get();
  }

 private:
  config::GeneratedContext m_context;
  fs::path m_executable;
  support::Runtime m_runtime{2, 2};
  mutable std::mutex m_mutex;
  std::vector<std::pair<std::string, nlohmann::json>> m_events;
  std::atomic<int> m_restarts{0};
};

/// Waits up to 10 s for `done`; false when it never held.
inline bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace quillet::update::testing
