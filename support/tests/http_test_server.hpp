/*
 * Accepts loopback connections on one thread and gives each socket to a worker that parses a
 * request, records it, and calls the test's handler to write the reply. The worker repeats this on
 * the same socket until the peer leaves, the handler closes the connection, or the server stops.
 * One mutex guards the recorded requests and the open sockets, which tests and the destructor
 * reach from other threads. Shutdown wakes the blocked accept first and the blocked workers
 * afterwards. A separate helper produces throwaway certificate files whose paths can be passed to
 * the server's constructor.
 */
#pragma once
// A small HTTP/1.1 server on a loopback port for tests and benchmarks: one thread per connection,
// keep-alive, optional TLS, and a handler that writes whatever bytes a test needs (including broken
// replies). Not a general server: request bodies are read by Content-Length only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "quillet/common/text.hpp"

namespace quillet::testing {

struct ServerRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names as received
  std::string body;

  // The argument must already be lower case, since only the stored names are lowered: "accept"
  // matches a received "Accept", but asking for "Accept" finds nothing. A repeated header gives
  // one entry per occurrence, in the order received.
  [[nodiscard]] std::vector<std::string> values(std::string_view lower_name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers) {
      if (quillet::common::ascii_lower(n) == lower_name) out.push_back(v);
    }
    return out;
  }
};

// The handler's view of one connection, created anew for each request. It borrows the socket, the
// TLS session and the stop flag and frees none of them; the worker does that after its request
// loop.
class ServerConnection {
 public:
  ServerConnection(int fd, SSL* ssl, const std::atomic<bool>& stopping) : m_fd(fd), m_ssl(ssl), m_stopping(stopping) {}
  /// Writes all of `bytes`; false once the peer is gone.
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      // Either call may take only part of the bytes, so the loop drops what was sent and goes on
      // with the rest. MSG_NOSIGNAL makes a vanished peer an error return here instead of a
      // SIGPIPE.
      long n = m_ssl != nullptr ? SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size()))
                                : ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  /// Ends the connection after this reply.
  void close() { m_close = true; }
  /// Sleeps up to `d`, returning early when the server stops.
  void pause(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    // Sleeps in steps of 5 ms so that a handler in a long pause notices the stop flag soon; the
    // server's destructor waits for that handler's thread.
    while (!m_stopping && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  [[nodiscard]] bool closing() const { return m_close; }

 private:
  int m_fd;
  SSL* m_ssl;
  const std::atomic<bool>& m_stopping;
  bool m_close = false;
};

using ServerHandler = std::function<void(const ServerRequest&, ServerConnection&)>;

/// A plain reply with a Content-Length.
inline std::string http_reply(int status, std::string_view body, std::string_view extra_headers = "") {
  // For status 200 and body "hi" the result is "HTTP/1.1 200 X", "Content-Length: 2", a blank
  // line, then "hi". Extra headers are inserted as given, so each one must bring its own CRLF, or
  // it would run into the blank line that ends the head.
  std::string out =
      "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  out.append(extra_headers);
  out.append("\r\n");
  out.append(body);
  return out;
}

class TestServer {
 public:
  /// Listens on 127.0.0.1 at a free port. With `cert_pem`/`key_pem` files it speaks TLS.
  explicit TestServer(ServerHandler handler, const std::string& cert_pem = {}, const std::string& key_pem = {})
      : m_handler(std::move(handler)) {
    // TLS writes go through write(2), which raises SIGPIPE when the client has already gone.
    ::signal(SIGPIPE, SIG_IGN);
    if (!cert_pem.empty()) {
      m_tls = SSL_CTX_new(TLS_server_method());
      if (m_tls == nullptr || SSL_CTX_use_certificate_chain_file(m_tls, cert_pem.c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(m_tls, key_pem.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("test server: TLS set-up failed");
    }
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zero-initialized, so the port is 0 and the kernel picks a free one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 256) != 0)
      throw std::runtime_error("test server: cannot listen");
    // Asks for the bound address back, because the chosen port is known only after bind.
    socklen_t len = sizeof addr;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // Started last: the thread uses the listening socket at once, and its workers read m_tls and
    // m_handler without a lock, so these must be in place before it runs.
    m_accept = std::thread([this] { accept_loop(); });
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;
  ~TestServer() {
    // Set before the sockets are shut down, so the accept loop takes the failing accept as the
    // order to stop and workers leave their loop after the current request.
    m_stopping = true;
    ::shutdown(m_listen, SHUT_RDWR);
    // Once this thread has ended no further worker can appear, so the socket list below is
    // complete and m_workers can be walked without the lock.
    m_accept.join();
    {
      std::lock_guard lock(m_mutex);
      // Shutting a socket down makes a worker blocked in a read or write on it return. The
      // descriptor itself is still closed by the worker.
      for (int fd : m_fds) ::shutdown(fd, SHUT_RDWR);
    }
    // Joined with the mutex released, because each worker takes it in finish() on its way out;
    // holding it here would deadlock.
    for (auto& w : m_workers) w.thread.join();
    ::close(m_listen);
    if (m_tls != nullptr) SSL_CTX_free(m_tls);
  }

  [[nodiscard]] std::uint16_t port() const { return m_port; }
  [[nodiscard]] std::string origin() const {
    return std::string(m_tls != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
  }
  // Counts accepted sockets, including those whose TLS handshake fails, so a test can tell whether
  // a client reused a connection.
  [[nodiscard]] int connections() const { return m_connections; }
  [[nodiscard]] std::vector<ServerRequest> requests() const {
    // Returns a copy made under the lock, as workers may be appending at the same time.
    std::lock_guard lock(m_mutex);
    return m_requests;
  }

 private:
  void accept_loop() {
    for (;;) {
      int fd = ::accept(m_listen, nullptr, nullptr);
      if (fd < 0) {
        if (m_stopping) return;
        continue;
      }
      int one = 1;
      // Turns off Nagle's algorithm so that small replies are sent at once instead of waiting for
      // earlier data to be acknowledged.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ++m_connections;
      std::lock_guard lock(m_mutex);
      // Join the threads of connections that have ended, so a long benchmark does not pile them up.
      for (auto it = m_workers.begin(); it != m_workers.end();) {
        // The flag is set only after serve() has returned, when the worker no longer needs the
        // mutex, so joining it while holding the lock cannot deadlock.
        if (it->done->load()) {
          it->thread.join();
          it = m_workers.erase(it);
        } else {
          ++it;
        }
      }
      // Listed before the worker starts and under the same lock, so finish() always finds the
      // descriptor to remove and the destructor can shut down every connection still being served.
      m_fds.push_back(fd);
      // Shared between the thread and its list entry, since the thread needs the flag before the
      // entry exists.
      auto done = std::make_shared<std::atomic<bool>>(false);
      m_workers.push_back(Worker{std::thread([this, fd, done] {
                                   serve(fd);
                                   *done = true;
                                 }),
                                 done});
    }
  }

  // Reads into `buf` until it holds `want` bytes or `delim`; false on end of stream.
  static bool fill(int fd, SSL* ssl, std::string& buf) {
    // Makes a single read of at most 65536 bytes and appends it; the callers loop until they have
    // enough. End of stream and errors both give false.
    char tmp[65536];
    long n = ssl != nullptr ? SSL_read(ssl, tmp, sizeof tmp) : ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<std::size_t>(n));
    return true;
  }

  void serve(int fd) {
    SSL* ssl = nullptr;
    if (m_tls != nullptr) {
      ssl = SSL_new(m_tls);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ssl = nullptr;
        // A failed handshake still goes through finish(), so the socket is closed and leaves the
        // list.
        finish(fd);
        return;
      }
    }
    // Lives across requests on the connection, because one read may bring the end of one request
    // together with the start of the next.
    std::string buf;
    for (bool open = true; open && !m_stopping;) {
      std::size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        if (!fill(fd, ssl, buf)) {
          open = false;
          break;
        }
      }
      if (!open) break;
      ServerRequest req;
      // The copy stops before the final CRLF pair, so the last header line has no trailing '\r'
      // while the earlier ones do; that is why the '\r' is removed only when present.
      std::istringstream head(buf.substr(0, end));
      std::string line;
      std::getline(head, line);
      std::istringstream first(line);
      // Extraction splits at white space, so "GET /a HTTP/1.1" gives "GET" and "/a"; the version
      // is not kept.
      first >> req.method >> req.target;
      std::size_t body_len = 0;
      while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto c = line.find(':');
        if (c == std::string::npos) continue;
        std::string name = line.substr(0, c), value = line.substr(c + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (quillet::common::ascii_lower(name) == "content-length") body_len = std::stoul(value);
        req.headers.emplace_back(name, value);
      }
      // Removes the head and its four-byte terminator. What remains is the start of the body, or
      // of the next request when there is no body.
      buf.erase(0, end + 4);
      while (buf.size() < body_len) {
        if (!fill(fd, ssl, buf)) {
          open = false;
          break;
        }
      }
      if (!open) break;
      req.body = buf.substr(0, body_len);
      buf.erase(0, body_len);
      {
        std::lock_guard lock(m_mutex);
        // Recorded before the handler runs, so a test that has received the reply is sure to find
        // its request in requests().
        m_requests.push_back(req);
      }
      ServerConnection conn(fd, ssl, m_stopping);
      m_handler(req, conn);
      if (conn.closing()) open = false;
    }
    if (ssl != nullptr) {
      // The TLS session is ended and freed while the descriptor is still open, since sending the
      // closing alert needs the socket.
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    finish(fd);
  }

  void finish(int fd) {
    // Closing and unlisting happen under one lock. Otherwise the kernel could reuse the number for
    // a new connection in between, and the entry removed, or the socket shut down by the
    // destructor, could be the new one's.
    std::lock_guard lock(m_mutex);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    std::erase(m_fds, fd);
  }

  // Shared by all connections and called without a lock, so state a handler captures may be
  // touched by several workers at once.
  ServerHandler m_handler;
  SSL_CTX* m_tls = nullptr;
  int m_listen = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::atomic<int> m_connections{0};
  std::thread m_accept;
  mutable std::mutex m_mutex;
  std::vector<int> m_fds;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Worker> m_workers;
  std::vector<ServerRequest> m_requests;
};

/// A CA and a server certificate for 127.0.0.1, made with the openssl tool in a fresh folder.
struct TestCertificates {
  std::filesystem::path dir;
  std::string ca_pem;  // the CA certificate's text, to inject into a client
  std::string cert_file, key_file;

  static TestCertificates make() {
    TestCertificates c;
    static std::atomic<int> serial{0};
    // Process id plus a per-process counter keeps folders apart, both between test programs
    // running side by side and between calls within one.
    c.dir = std::filesystem::temp_directory_path() /
            ("quillet-tls-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    std::filesystem::create_directories(c.dir);
    const std::string d = c.dir.string();
    {
      // The inner scope closes the stream, which flushes the file before openssl reads it.
      std::ofstream ext(d + "/ext.cnf");
      ext << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n";
    }
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    const std::string cmd = "cd '" + d + "' && openssl req -x509" + ec +
                            "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Loopback Test CA' 2>/dev/null && "
                            "openssl req" +
                            ec +
                            "-keyout srv.key -out srv.csr -subj '/CN=127.0.0.1' 2>/dev/null && "
                            "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem "
                            "-days 2 -extfile ext.cnf 2>/dev/null";
    // The commands are chained with &&, so a failure in any step reaches this check. Throwing
    // destroys c, which removes the half-filled folder.
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make test certificates");
    std::ifstream in(d + "/ca.pem");
    c.ca_pem.assign(std::istreambuf_iterator<char>(in), {});
    c.cert_file = d + "/srv.pem";
    c.key_file = d + "/srv.key";
    return c;
  }
  ~TestCertificates() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  TestCertificates() = default;
  // The source's folder name is emptied explicitly, since its destructor deletes any folder it
  // still names and would take the files away from the new owner.
  TestCertificates(TestCertificates&& o) noexcept
      : dir(std::exchange(o.dir, {})),
        ca_pem(std::move(o.ca_pem)),
        cert_file(std::move(o.cert_file)),
        key_file(std::move(o.key_file)) {}
};

}  // namespace quillet::testing
